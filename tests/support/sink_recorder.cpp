/*
 * Runs parec as a child process and collects its samples from a pipe on a reader thread, so that
 * callers can ask what was heard at a given wall-clock time. The reader appends to the samples,
 * the list of reads and the anchor; the queries look at all three, so both sides hold the mutex.
 * Queries turn times into sample indexes through the anchor, which may still move to an earlier
 * time while recording goes on.
 */
#include "sink_recorder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallowin::test {

namespace {

qint64 wallUs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1'000;
}

} // namespace

SinkRecorder::SinkRecorder() = default;

SinkRecorder::~SinkRecorder()
{
    stop();
}

bool SinkRecorder::start(const QString &source)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Built before fork(): allocating in the child could hang on a lock that another thread held
    // at that moment.
    const QByteArray device = "--device=" + source.toUtf8();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execlp("parec", "parec", device.constData(), "--format=s16le", "--rate=22050",
                 "--channels=1", "--latency-msec=5", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    _pid = pid;
    _running = true;
    _reader = std::thread([this, fd = fds[0]] { _read(fd); });
    // Ready means more than 2205 samples, a tenth of a second of sound. After 10 s without them
    // the result is false, and the child and the thread run on until stop().
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        {
            std::lock_guard lock(_mutex);
            if (_samples.size() > size_t(kRate / 10))
                return true;
        }
        QThread::msleep(20);
    }
    return false;
}

void SinkRecorder::stop()
{
    // The child must end before the join: its exit closes the last write end of the pipe, which
    // wakes a reader blocked in read(). Clearing the flag alone would not wake it.
    if (_pid > 0) {
        ::kill(_pid, SIGTERM);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
    }
    _running = false;
    if (_reader.joinable())
        _reader.join();
}

void SinkRecorder::_read(int fd)
{
    std::vector<char> buffer(8192);
    QByteArray carry;
    while (_running) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const qint64 arrivedUs = wallUs();
        carry.append(buffer.data(), n);
        // A read may end in the middle of a sample. Of 5 bytes, 4 become two samples and the last
        // one waits in carry for the next read.
        const qsizetype whole = carry.size() / 2;
        std::lock_guard lock(_mutex);
        const size_t before = _samples.size();
        _samples.resize(before + size_t(whole));
        std::memcpy(_samples.data() + before, carry.constData(), size_t(whole) * 2);
        carry.remove(0, whole * 2);
        _reads.emplace_back(qint64(_samples.size()), arrivedUs);
        // The last sample of this read was produced no later than now.
        const qint64 candidate = arrivedUs - qint64(_samples.size()) * 1'000'000 / kRate;
        // The candidate is when sample 0 was produced if this read had no delay. With 22050
        // samples in hand it is the arrival minus 1 s; a read that came 30 ms late gives a value
        // 30 ms too late, so the smallest candidate is the best.
        if (!_anchored || candidate < _anchorUs) {
            _anchorUs = candidate;
            _anchored = true;
        }
    }
    ::close(fd);
}

qint64 SinkRecorder::_timeOf(qint64 index) const
{
    return _anchorUs + index * 1'000'000 / kRate;
}

qint64 SinkRecorder::_indexAt(qint64 timeUs) const
{
    // Times before the anchor map to sample 0. Both conversions round down, so a round trip can
    // lose one: sample 1 is at 45 µs, and 45 µs gives index 0.
    return qMax<qint64>(0, (timeUs - _anchorUs) * kRate / 1'000'000);
}

std::optional<qint64> SinkRecorder::firstLoudAfter(qint64 fromUs, qint64 windowUs, int threshold)
{
    std::lock_guard lock(_mutex);
    const qint64 first = _indexAt(fromUs);
    const qint64 last = qMin<qint64>(qint64(_samples.size()), _indexAt(fromUs + windowUs));
    for (qint64 i = first; i < last; ++i) {
        if (std::abs(int(_samples[size_t(i)])) > threshold)
            return _timeOf(i);
    }
    return std::nullopt;
}

int SinkRecorder::peakBetween(qint64 fromUs, qint64 toUs)
{
    std::lock_guard lock(_mutex);
    const qint64 first = _indexAt(fromUs);
    const qint64 last = qMin<qint64>(qint64(_samples.size()), _indexAt(toUs));
    int peak = 0;
    for (qint64 i = first; i < last; ++i)
        peak = qMax(peak, std::abs(int(_samples[size_t(i)])));
    return peak;
}

qint64 SinkRecorder::arrivalOf(qint64 timeUs)
{
    std::lock_guard lock(_mutex);
    const qint64 index = _indexAt(timeUs);
    // Finds the first read whose total exceeds the index. With totals 100 and 250, sample 99 came
    // with the first read and sample 100 with the second; -1 means it has not been recorded yet.
    const auto it = std::upper_bound(
        _reads.begin(), _reads.end(), index,
        [](qint64 i, const std::pair<qint64, qint64> &read) { return i < read.first; });
    return it == _reads.end() ? -1 : it->second;
}

qint64 SinkRecorder::recordedUntilUs()
{
    std::lock_guard lock(_mutex);
    return _timeOf(qint64(_samples.size()));
}

qint64 SinkRecorder::dump(const QString &path)
{
    std::lock_guard lock(_mutex);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char *>(_samples.data()), qint64(_samples.size()) * 2);
    return _anchorUs;
}

} // namespace tallowin::test
