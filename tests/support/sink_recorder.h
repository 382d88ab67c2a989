#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tallowin::test {

// Records an audio source (the null sink's monitor) with parec: 16-bit mono at 22050 Hz, read on a
// thread of its own so that a busy test loop never makes the recorder drop samples. Each read is
// stamped with the wall clock; the stream's sample clock is anchored on the read that arrived with
// the least delay, so the time of sample i is anchor + i / rate. Times are therefore late by at
// most the monitor's smallest delivery delay.
class SinkRecorder {
public:
    static constexpr int kRate = 22050;

    SinkRecorder();
    ~SinkRecorder();

    // Starts recording and waits for the first samples (the monitor needs a moment to flow).
    bool start(const QString &source);
    void stop();

    // Wall-clock time (µs since the epoch) of the first sample at or after `fromUs` whose absolute
    // value exceeds `threshold`, within `windowUs`; none when there is none (yet).
    std::optional<qint64> firstLoudAfter(qint64 fromUs, qint64 windowUs, int threshold = 200);
    // The largest absolute sample value between the two times.
    int peakBetween(qint64 fromUs, qint64 toUs);
    // Wall-clock time at which the read that carried the sample at `timeUs` arrived: an upper
    // bound for when that sample was played, free of the anchoring's error.
    qint64 arrivalOf(qint64 timeUs);
    // Wall-clock time of the newest recorded sample.
    qint64 recordedUntilUs();
    // Writes the recording as raw 16-bit mono samples; returns the time of the first sample.
    qint64 dump(const QString &path);

private:
    void _read(int fd);
    qint64 _timeOf(qint64 index) const;
    qint64 _indexAt(qint64 timeUs) const;

    int _pid = -1;
    std::thread _reader;
    std::atomic<bool> _running{false};
    mutable std::mutex _mutex;
    std::vector<qint16> _samples;
    std::vector<std::pair<qint64, qint64>> _reads; // (sample count after the read, arrival)
    qint64 _anchorUs = 0;                          // time of sample 0
    bool _anchored = false;
};

} // namespace tallowin::test
