// Built without libmpg123: MP3s go to the media framework's decoder like every other format.
#include "core/audio/mp3decoder.h"

namespace mp3 {

bool available()
{
    return false;
}

Decoded decode(QIODevice &, qint64)
{
    return {};
}

} // namespace mp3
