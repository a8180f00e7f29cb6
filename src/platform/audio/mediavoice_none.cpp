// Built without Qt Multimedia (Windows): sounds go only to the system's sound service.
#include "core/audio/mediavoice.h"

MediaVoice *MediaVoice::create(const PcmSoundPtr &, QString *error)
{
    *error = QStringLiteral("no output device");
    return nullptr;
}

void MediaVoice::warmUp() {}

int MediaVoice::liveSinks()
{
    return 0;
}
