/*
 * Walks the chunks of a RIFF/WAVE file held in memory and returns the samples of its first data
 * chunk, cut to whole frames. The format chunk must come earlier, because the cut needs the frame
 * size; other chunks are skipped. Any failed check throws, so a caller never gets a partly filled
 * clip.
 */
#include "platform/wav_reader.h"

#include "core/failure.h"

#include <QtEndian>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

quint32 u32At(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 u16At(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

} // namespace

qint64 WavClip::durationUs() const
{
    const qint64 frameBytes = bytesPerFrame();
    if (frameBytes <= 0 || sampleRate <= 0)
        return 0;
    // Whole frames first, then scaled before the last division: 176400 bytes of 16-bit stereo at
    // 44100 Hz are 44100 frames, so 1000000 µs.
    return pcm.size() / frameBytes * 1'000'000 / sampleRate;
}

WavClip readWav(const QByteArray &file)
{
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        throw Failure(u"not a WAV file"_s);

    WavClip clip;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const qint64 size = u32At(file, at + 4);
        const qsizetype body = at + 8;
        // The loop condition keeps body within the file, so the difference is never negative;
        // comparing this way also bounds the size before it is used to advance.
        if (size > file.size() - body)
            throw Failure(u"WAV chunk runs past the end of the file"_s);
        if (id == "fmt ") {
            if (size < 16)
                throw Failure(u"WAV format block too short"_s);
            const quint16 formatTag = u16At(file, body);
            clip.channels = u16At(file, body + 2);
            clip.sampleRate = int(u32At(file, body + 4));
            clip.bitsPerSample = u16At(file, body + 14);
            if (formatTag != 1)
                throw Failure(u"WAV is not plain PCM"_s);
            // These limits also keep bytesPerFrame() between 1 and 4, so the remainder taken for
            // the data chunk never divides by zero.
            if (clip.channels < 1 || clip.channels > 2 ||
                (clip.bitsPerSample != 8 && clip.bitsPerSample != 16) || clip.sampleRate < 1000 ||
                clip.sampleRate > 192000)
                throw Failure(u"unsupported WAV format"_s);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                throw Failure(u"WAV data before its format"_s);
            clip.pcm = file.mid(body, size);
            // A trailing partial frame cannot be played.
            clip.pcm.truncate(clip.pcm.size() - clip.pcm.size() % clip.bytesPerFrame());
            return clip;
        }
        // A 5-byte chunk with its body at 20 puts the next header at 26.
        at = body + size + (size & 1); // chunks are padded to even sizes
    }
    throw Failure(u"WAV file without data"_s);
}

} // namespace tallowin
