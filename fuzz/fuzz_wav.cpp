// WAV files given to the reader: our own assets and synthesised tones today, but the reader must
// refuse anything else with a Failure, never read past the file.
#include "fuzz_support.h"

#include "core/failure.h"
#include "platform/wav_reader.h"

using namespace tallowin;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file = fuzz::bytesOf(data, size);
    WavClip clip;
    try {
        clip = readWav(file);
    } catch (const Failure &) {
        return 0;
    }
    if (clip.channels < 1 || clip.channels > 2 ||
        (clip.bitsPerSample != 8 && clip.bitsPerSample != 16) || clip.sampleRate < 1000 ||
        clip.sampleRate > 192000)
        fuzz::fail("a clip of an unsupported format was accepted");
    if (clip.pcm.size() % clip.bytesPerFrame() != 0)
        fuzz::fail("the samples end in a partial frame");
    if (clip.pcm.size() > file.size() - 44 || !file.contains(clip.pcm))
        fuzz::fail("the samples are not a part of the file");
    if (clip.durationUs() < 0)
        fuzz::fail("negative duration");
    return 0;
}
