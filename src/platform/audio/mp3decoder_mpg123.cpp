// MP3 decoding with libmpg123, straight to 16-bit PCM.
#include "core/audio/mp3decoder.h"

#include <QIODevice>

#include <mpg123.h>

#include <algorithm>
#include <memory>

namespace mp3 {

bool available()
{
    return true;
}

// Pulls compressed bytes from the device's current position and feeds them to the decoder whenever
// it runs short. A setup failure returns a default result; a later one keeps the samples decoded
// so far.
Decoded decode(QIODevice &in, qint64 maxPcmBytes)
{
    Decoded out;
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> handle(mpg123_new(nullptr, &error), &mpg123_delete);
    mpg123_handle *h = handle.get();
    if (!h)
        return out;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Only 16-bit output, at whatever rate and channel count the stream has.
    mpg123_format_none(h);
    const long *rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // Feed mode: the library opens nothing itself and sees only what mpg123_feed hands it.
    if (mpg123_open_feed(h) != MPG123_OK)
        return out;

    QByteArray input(64 * 1024, Qt::Uninitialized);
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    bool inputDone = false;
    // The cap is tested before each read, so the PCM can overshoot it by up to one chunk; the trim
    // at the end removes that.
    while (out.pcm.size() < maxPcmBytes) {
        size_t produced = 0;
        const int result = mpg123_read(h, reinterpret_cast<unsigned char *>(chunk.data()), size_t(chunk.size()), &produced);
        // Samples are taken before the result is examined, since a read can deliver some along
        // with MPG123_NEED_MORE or MPG123_DONE.
        if (produced > 0 && out.format.isValid())
            out.pcm.append(chunk.constData(), qsizetype(produced));
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(h, &rate, &channels, &encoding);
            if (out.format.isValid())
                break; // a new format in mid-stream: keep the first one
            out.format.setSampleRate(int(rate));
            out.format.setChannelCount(channels);
        } else if (result == MPG123_NEED_MORE) {
            if (inputDone)
                break;
            const qint64 n = in.read(input.data(), input.size());
            if (n <= 0) {
                // End of input and a read error are treated alike. One more decoder read follows,
                // and a second MPG123_NEED_MORE ends the loop.
                inputDone = true;
                continue;
            }
            if (mpg123_feed(h, reinterpret_cast<const unsigned char *>(input.constData()), size_t(n)) != MPG123_OK)
                break;
        } else if (result == MPG123_DONE || (result != MPG123_OK && result != MPG123_NEW_FORMAT)) {
            break; // the end, or a broken stream: keep what was decoded
        }
    }
    // Also keeps the frame size, the divisor below, from being zero.
    if (!out.format.isValid() || out.format.bytesPerFrame() <= 0) {
        out.pcm.clear();
        return out;
    }
    const qint64 limit = std::min<qint64>(out.pcm.size(), maxPcmBytes);
    // Cuts to whole frames: with 4-byte frames and a limit of 10, 8 bytes remain.
    out.pcm.truncate(limit - limit % out.format.bytesPerFrame());
    return out;
}

} // namespace mp3
