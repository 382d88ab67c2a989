/*
 * Checks the tone synthesiser, the WAV reader and the built-in sounds against each other. Lists of
 * frequency and duration pairs are rendered to WAV bytes, whose header fields and samples are
 * compared with values worked out by hand. The shipped sound files must equal the rendering of
 * their recipes, and the reader must accept what the synthesiser writes and refuse damaged or
 * unsupported files. The helpers below read bytes at fixed offsets, so they suit only the plain
 * 44-byte header that renderToneWav writes.
 */
#include "alarm/builtin_sounds.h"
#include "alarm/tone_synth.h"
#include "platform/wav_reader.h"

#include "core/failure.h"

#include <QFile>
#include <QLibrary>
#include <QTest>
#include <QtEndian>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// Samples start after the 44-byte header, two bytes each with the low byte first. The loop
// condition leaves out an odd byte at the end instead of reading past it.
QList<qint16> samplesOf(const QByteArray &wav)
{
    QList<qint16> out;
    for (qsizetype at = 44; at + 1 < wav.size(); at += 2)
        out << qFromLittleEndian<qint16>(wav.constData() + at);
    return out;
}

// The caller must leave four bytes from the offset on. The tests use 4 for the RIFF size, 24 for
// the sample rate and 40 for the size of the data.
quint32 u32(const QByteArray &wav, int at)
{
    return qFromLittleEndian<quint32>(wav.constData() + at);
}

int peak(const QList<qint16> &samples)
{
    int best = 0;
    // Each sample is widened to int before qAbs, since -32768 has no positive counterpart in 16
    // bits. An empty list gives 0.
    for (qint16 s : samples)
        best = qMax(best, qAbs(int(s)));
    return best;
}

} // namespace

class TestToneSynth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyListIsOneZeroSample()
    {
        // Every byte of the header, and the single zero sample.
        const QByteArray expected = QByteArray::fromHex("52494646"
                                                        "26000000"
                                                        "57415645666d7420"
                                                        "10000000"
                                                        "0100"
                                                        "0100"
                                                        "22560000"
                                                        "44ac0000"
                                                        "0200"
                                                        "1000"
                                                        "64617461"
                                                        "02000000"
                                                        "0000");
        // The sizes follow from the one sample: 2 bytes of data, and 36 + 2 = 38 (hex 26) for the
        // RIFF size. The byte rate, 44100, is 22050 samples of 2 bytes.
        QCOMPARE(renderToneWav({}), expected);
        QCOMPARE(renderToneWav({{440, -20}, {880, 0}}), expected);
    }

    void sampleCounts_data()
    {
        QTest::addColumn<QList<TonePair>>("tones");
        QTest::addColumn<int>("samples");
        QTest::newRow("one second") << QList<TonePair>{{440, 1000}} << 22050;
        QTest::newRow("100 ms") << QList<TonePair>{{440, 100}} << 2205;
        QTest::newRow("half a second of rest") << QList<TonePair>{{0, 500}} << 11025;
        // 1102.5 samples round away from zero; a negative duration adds nothing.
        QTest::newRow("sequence") << QList<TonePair>{{440, 100}, {0, 50}, {880, -5}} << 2205 + 1103;
        QTest::newRow("negative frequency is a rest") << QList<TonePair>{{-300, 100}} << 2205;
    }
    void sampleCounts()
    {
        QFETCH(QList<TonePair>, tones);
        QFETCH(int, samples);
        const QByteArray wav = renderToneWav(tones);
        // The sequence row gives 2205 + 1103 = 3308 samples, so 6616 bytes of data and a file of
        // 6660. The RIFF size leaves out its own first 8 bytes, hence 36 instead of 44.
        QCOMPARE(wav.size(), 44 + 2 * samples);
        QCOMPARE(u32(wav, 4), quint32(36 + 2 * samples));
        QCOMPARE(u32(wav, 40), quint32(2 * samples));
        QCOMPARE(u32(wav, 24), 22050u);
    }

    void samplesFollowTheEnvelope()
    {
        const QList<qint16> tone = samplesOf(renderToneWav({{440, 1000}}));
        // Values worked out by hand from sin(2*pi*f*t) * envelope * 0.85 * 32767.
        QCOMPARE(tone.at(0), qint16(0));
        // Sample 1 lies 0.045 ms into the tone, where the sine is 0.125 and the fade 0.045 / 6 =
        // 0.0076: times 27852 that gives 26.
        QCOMPARE(tone.at(1), qint16(26));    // 0.3 % into the 6 ms fade-in
        QCOMPARE(tone.at(50), qint16(-150)); // 38 % into it
        QCOMPARE(tone.at(1000), qint16(-7829));
        QCOMPARE(tone.at(22049), qint16(-26)); // fading out
        QCOMPARE(peak(tone), 27852);           // 0.85 of full scale

        const QList<qint16> rests = samplesOf(renderToneWav({{0, 500}}));
        QVERIFY(std::all_of(rests.begin(), rests.end(), [](qint16 s) { return s == 0; }));

        // A tone shorter than both fades never reaches full loudness.
        const QList<qint16> shortTone = samplesOf(renderToneWav({{1000, 10}}));
        QCOMPARE(shortTone.size(), 221);
        // In a 10 ms tone the two 6 ms fades cross at 5 ms, at 5/6 = 0.8333 of full loudness. The
        // sine is zero there and peaks at 4.75 ms, where the fade stands at 0.79, hence the lower
        // bound of 0.75.
        QVERIFY(peak(shortTone) <= qRound(0.8334 * 27852));
        QVERIFY(peak(shortTone) > qRound(0.75 * 27852));
    }

    void eachToneStartsFromSilence()
    {
        const QList<qint16> both = samplesOf(renderToneWav({{440, 100}, {660, 100}}));
        QCOMPARE(both.size(), 4410);
        QCOMPARE(both.at(0), qint16(0));
        QCOMPARE(both.at(2205), qint16(0)); // the phase and the fade start again
        // Shows that the second tone really begins here and that the zero before it is not part of
        // a pause.
        QVERIFY(both.at(2206) != 0);
    }

    void lengthIsCapped()
    {
        // Ten minutes of tone, plus more: the file stops at 60 s.
        const QByteArray wav = renderToneWav({{440, 600'000}, {880, 1000}});
        // The first tone alone would need 13,230,000 samples, so the cap cuts it short and nothing
        // of the second one is written.
        QCOMPARE(u32(wav, 40), quint32(kMaxToneSamples * 2));
        QCOMPARE(wav.size(), 44 + kMaxToneSamples * 2);
    }

    void builtinSoundsAreTheirRecipes()
    {
        // The shipped files are exactly what the synthesiser makes of each recipe.
        QLibrary module(QStringLiteral(TALLOWIN_AUDIO_MODULE_PATH));
        // The sounds are read from Qt resources under :/sounds, which the module brings with it,
        // so it has to be loaded before any of them is opened.
        QVERIFY2(module.load(), qPrintable(module.errorString()));
        QVERIFY(!builtinSounds().isEmpty());
        QCOMPARE(builtinSounds().first().name, u"chime"_s);
        for (const BuiltinSound &sound : builtinSounds()) {
            QFile file(u":/sounds/"_s + sound.name + u".wav"_s);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QByteArray bytes = file.readAll();
            // Compared byte for byte: a change to a recipe or to the synthesiser fails here until
            // the sound files are made anew.
            QCOMPARE(bytes, renderToneWav(sound.tones));
            const WavClip clip = readWav(bytes);
            QCOMPARE(clip.sampleRate, 22050);
            QCOMPARE(clip.channels, 1);
            QCOMPARE(clip.bitsPerSample, 16);
            QVERIFY(clip.durationUs() >= 500'000 && clip.durationUs() <= 1'500'000);
        }
    }

    void soundAssets_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("asset");
        // A source gets its own file only if prefix and name match exactly, including case and
        // spaces. The other rows all give the chime, so text such as ../../ does not end up in the
        // asset path.
        const QString fallback = u"sounds/chime.wav"_s;
        QTest::newRow("chime") << u"builtin:chime"_s << fallback;
        QTest::newRow("beep") << u"builtin:beep"_s << u"sounds/beep.wav"_s;
        QTest::newRow("soft") << u"builtin:soft"_s << u"sounds/soft.wav"_s;
        QTest::newRow("unknown name") << u"builtin:bell"_s << fallback;
        QTest::newRow("bare prefix") << u"builtin:"_s << fallback;
        QTest::newRow("path up") << u"builtin:../../etc/passwd"_s << fallback;
        QTest::newRow("subfolder") << u"builtin:tray/mark"_s << fallback;
        QTest::newRow("dotted") << u"builtin:beep.wav"_s << fallback;
        QTest::newRow("spaces") << u"builtin: beep"_s << fallback;
        QTest::newRow("capital prefix") << u"BUILTIN:beep"_s << fallback;
        QTest::newRow("url") << u"https://example.com/a.wav"_s << fallback;
    }
    void soundAssets()
    {
        QFETCH(QString, source);
        QFETCH(QString, asset);
        QCOMPARE(soundAssetFor(source), asset);
    }

    void readerTakesWhatWeWrite()
    {
        const WavClip clip = readWav(renderToneWav({{440, 100}}));
        // 100 ms are 2205 samples of 2 bytes, so 4410 bytes.
        QCOMPARE(clip.pcm.size(), 4410);
        QCOMPARE(clip.durationUs(), 100'000);

        // Unknown chunks (an odd-sized one is padded) are skipped.
        QByteArray wav = renderToneWav({{440, 100}});
        // The chunk states a size of 3 but takes 12 bytes: 8 of header, 3 of content and a padding
        // byte that the size does not count. A reader that forgot the padding would look for the
        // next chunk one byte early.
        const QByteArray extra =
            QByteArray("LIST") + QByteArray::fromHex("03000000") + "abc" + '\0';
        // Offset 36 is where the data chunk begins, after 12 bytes of RIFF header and 24 of format
        // chunk.
        wav.insert(36, extra);
        // The RIFF size has to grow with the insertion so that the file stays well formed.
        qToLittleEndian<quint32>(quint32(wav.size() - 8), wav.data() + 4);
        QCOMPARE(readWav(wav).pcm, clip.pcm);
    }

    void readerRefusesOtherFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = renderToneWav({{440, 10}});
        QByteArray notPcm = good;
        // Offset 20 holds the sample format, where 3 means floating point and 1 plain PCM; offset
        // 22, used below, holds the channel count.
        qToLittleEndian<quint16>(3, notPcm.data() + 20);
        // The header still promises 442 bytes of data (221 samples), but only 432 are left.
        QByteArray truncated = good.left(good.size() - 10);
        QByteArray threeChannels = good;
        qToLittleEndian<quint16>(3, threeChannels.data() + 22);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not riff") << QByteArray("OggS and more bytes than twelve");
        QTest::newRow("float samples") << notPcm;
        QTest::newRow("data runs past the end") << truncated;
        QTest::newRow("three channels") << threeChannels;
        // The first 36 bytes end with the format chunk, so the file is valid up to there but has
        // no samples.
        QTest::newRow("no data chunk") << good.left(36);
    }
    void readerRefusesOtherFiles()
    {
        QFETCH(QByteArray, file);
        QVERIFY_THROWS_EXCEPTION(Failure, readWav(file));
    }
};

QTEST_GUILESS_MAIN(TestToneSynth)
#include "tst_tone_synth.moc"
