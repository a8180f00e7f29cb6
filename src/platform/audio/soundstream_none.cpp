#include "core/audio/soundstream.h"

// Built without a sound service of its own: every play opens an output of the media framework
// (PcmVoice) instead, and no stream is ever made.
struct SoundStreamState
{
};

namespace soundservice {
bool available()
{
    return false;
}
void connectEarly() {}
int liveStreams()
{
    return 0;
}
int endMarginMs()
{
    return 0;
}
SoundStreamState *create(SoundStream *)
{
    return new SoundStreamState;
}
void destroy(SoundStreamState *state)
{
    delete state;
}
bool isOpen(SoundStreamState *)
{
    return false;
}
void play(SoundStreamState *, const PcmSoundPtr &, quint64) {}
void cut(SoundStreamState *) {}
void release(SoundStreamState *) {}
void close(SoundStreamState *) {}
} // namespace soundservice
