/*
 * Holds the one replaceable function that makes audio players, falling back to the PCM engine
 * while that function is empty.
 */
#include "core/audio/audio.h"

#include "core/audio/audioengine.h"

namespace {
AudioPlayerFactory &factory()
{
    static AudioPlayerFactory f;
    return f;
}
} // namespace

AudioPlayer *createAudioPlayer(QObject *parent)
{
    if (factory())
        return factory()(parent);
    return new PcmAudioPlayer(parent);
}

void setAudioPlayerFactory(AudioPlayerFactory f)
{
    factory() = std::move(f);
}
