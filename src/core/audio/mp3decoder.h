#pragma once

#include "core/audio/pcmsound.h"

#include <QByteArray>
#include <QString>

class QIODevice;

// MP3 decoded straight to 16-bit PCM with libmpg123, without the media framework: a packaged
// sound then costs neither the framework's start-up time nor its memory (about 10 MB). Other
// formats, and builds without libmpg123, use the media framework's decoder.
namespace mp3 {
// Whether this build has the decoder.
bool available();
// Whether a source starting with `head` is MPEG audio: an ID3 tag or a frame header.
bool looksLikeMp3(const QByteArray &head);

struct Decoded
{
    PcmFormat format; // 16-bit signed, the source's rate and channels
    QByteArray pcm;      // empty when nothing could be decoded
};
// Decodes what `in` delivers, at most `maxPcmBytes` of samples (a longer sound is cut). A change
// of rate or channels in mid-stream ends the sound there. Safe on any thread: nothing shared.
Decoded decode(QIODevice &in, qint64 maxPcmBytes);
} // namespace mp3
