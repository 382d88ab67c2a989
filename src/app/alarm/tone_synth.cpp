/*
 * Turns a list of tones into a complete WAV file in memory. renderToneWav computes the samples of
 * each tone in turn, and monoWav16 then writes the header and the samples through the
 * little-endian put helpers. The header holds sizes derived from the sample count, so rendering
 * has to finish before any byte is written.
 */
#include "alarm/tone_synth.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tallowin {

namespace {

constexpr double kPeak = 0.85;
constexpr double kFadeSeconds = 0.006;

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

qint16 toSample(double value)
{
    // std::lround rounds halves away from zero.
    return qint16(std::clamp<long>(std::lround(value * 32767.0), -32768, 32767));
}

} // namespace

QByteArray monoWav16(const QList<qint16> &samples, int sampleRate)
{
    const quint32 dataSize = quint32(samples.size()) * 2;
    QByteArray out;
    out.reserve(44 + qsizetype(dataSize));
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
    put32(out, 36 + dataSize);
    out.append("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, quint32(sampleRate));
    // Bytes per second: 22050 samples of 2 bytes make 44100.
    put32(out, quint32(sampleRate) * 2);
    put16(out, 2);
    put16(out, 16);
    out.append("data", 4);
    put32(out, dataSize);
    for (qint16 sample : samples)
        put16(out, quint16(sample));
    return out;
}

QByteArray renderToneWav(const QList<TonePair> &tones)
{
    QList<qint16> samples;
    for (const TonePair &tone : tones) {
        const double seconds = tone.durationMs / 1000.0;
        const qint64 count = std::llround(seconds * kToneSampleRate);
        const qint64 room = kMaxToneSamples - samples.size();
        // Cuts a tone to the space left: after 50 s of tones, a 20 s tone gets 220500 of its
        // 441000 samples. Negative durations give a count below zero and are skipped below.
        const qint64 take = std::min(count, room);
        if (take <= 0)
            continue;
        samples.reserve(samples.size() + take);
        for (qint64 i = 0; i < take; ++i) {
            const double t = double(i) / kToneSampleRate;
            // Rises from the start and falls towards the end, whichever is lower: 3 ms into a long
            // tone it is 0.5. A tone shorter than 12 ms never reaches full level.
            double envelope = std::min(t / kFadeSeconds, (seconds - t) / kFadeSeconds);
            envelope = std::clamp(std::min(envelope, 1.0), 0.0, 1.0);
            const double value =
                tone.frequencyHz > 0
                    ? std::sin(2.0 * std::numbers::pi * tone.frequencyHz * t) * envelope * kPeak
                    : 0.0;
            samples.append(toSample(value));
        }
    }
    if (samples.isEmpty())
        samples.append(0);
    return monoWav16(samples);
}

} // namespace tallowin
