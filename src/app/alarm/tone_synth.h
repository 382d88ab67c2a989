#pragma once

#include "models/chime_spec.h"

#include <QByteArray>
#include <QList>

namespace tallowin {

// Tones are synthesised as 16-bit mono at this rate.
constexpr int kToneSampleRate = 22050;
// However long a chime asks its tones to be, the rendered file stops here (60 s, about 2.6 MB), so
// a hostile chime cannot make us allocate without bound.
constexpr qint64 kMaxToneSamples = 60LL * kToneSampleRate;

// A complete WAV file (RIFF/WAVE, PCM, 22050 Hz, 16-bit mono) of the tones one after the other:
// sines at 0.85 of full scale with 6 ms linear fades, a frequency of 0 or less is a rest. A list
// that yields no samples gives a file of one zero sample.
QByteArray renderToneWav(const QList<TonePair> &tones);

// The 44-byte header of such a file followed by the samples.
QByteArray monoWav16(const QList<qint16> &samples, int sampleRate = kToneSampleRate);

} // namespace tallowin
