#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tallowin {

// The PCM of a WAV file: enough of the format to play it.
struct WavClip {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    QByteArray pcm;

    int bytesPerFrame() const { return channels * bitsPerSample / 8; }
    qint64 durationUs() const;
};

// Reads a RIFF/WAVE file of plain PCM (8 or 16 bit, mono or stereo), as our own assets and the
// synthesised tones are. Throws a Failure for anything else.
WavClip readWav(const QByteArray &file);

} // namespace tallowin
