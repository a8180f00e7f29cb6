// The MP3 sniffing shared by both decoders; the decoding itself is mp3decoder_mpg123.cpp (with
// libmpg123) or mp3decoder_none.cpp (without it) in platform/audio.
#include "core/audio/mp3decoder.h"

namespace mp3 {

bool looksLikeMp3(const QByteArray &head)
{
    if (head.startsWith("ID3"))
        return true;
    return head.size() >= 2 && quint8(head.at(0)) == 0xff && (quint8(head.at(1)) & 0xe0) == 0xe0;
}

} // namespace mp3
