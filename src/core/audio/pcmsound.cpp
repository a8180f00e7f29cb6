/*
 * Measures decoded sounds and makes copies that play at another speed. resampled() keeps the
 * format and changes the number of frames, so an output running at the same sample rate gets
 * through them sooner or later. The input is only read, which lets the cache and the outputs share
 * it.
 */
#include "core/audio/pcmsound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// An incomplete frame at the end is not counted: 10 bytes of stereo, at 4 bytes a frame, are 2
// frames.
qint64 PcmSound::frames() const
{
    const int bytesPerFrame = format.bytesPerFrame();
    return bytesPerFrame > 0 ? data.size() / bytesPerFrame : 0;
}

qint64 PcmSound::durationUs() const
{
    return format.sampleRate() > 0 ? frames() * 1000000 / format.sampleRate() : 0;
}

namespace pcm {

PcmSoundPtr resampled(const PcmSound &sound, double rate)
{
    auto out = std::make_shared<PcmSound>();
    out->format = sound.format;
    const int channels = sound.channels();
    const qint64 inFrames = sound.frames();
    // Written as !(rate > 0) so that NaN is caught too; the copy then has the samples unchanged.
    if (channels <= 0 || inFrames <= 0 || !(rate > 0)) {
        out->data = sound.data;
        return out;
    }
    const auto *in = reinterpret_cast<const qint16 *>(sound.data.constData());
    // Ten frames at 2.0 become 5. At 0.5 they become 9 / 0.5 + 1 = 19, so the last output frame
    // falls exactly on the last input frame.
    const qint64 outFrames = rate > 1.0 ? std::max<qint64>(1, qint64(double(inFrames) / rate))
                                        : qint64(double(inFrames - 1) / rate) + 1;
    out->data.resize(outFrames * channels * qsizetype(sizeof(qint16)));
    auto *dst = reinterpret_cast<qint16 *>(out->data.data());
    auto sample = [&](qint64 frame, int c) { return double(in[std::min(frame, inFrames - 1) * channels + c]); };
    auto store = [](double v) { return qint16(std::clamp<long>(std::lround(v), -32768, 32767)); };

    if (rate > 1.0) {
        // Each output frame is the mean of the input over [i*rate, (i+1)*rate).
        for (qint64 i = 0; i < outFrames; ++i) {
            const double a = double(i) * rate;
            const double b = a + rate;
            const qint64 ia = qint64(a);
            const qint64 ib = std::min<qint64>(qint64(b), inFrames);
            for (int c = 0; c < channels; ++c) {
                double sum;
                if (ia >= ib) {
                    sum = sample(ia, c) * (b - a);
                } else {
                    // Frames partly inside the window count by their share. At rate 1.5 the first
                    // window is 0 to 1.5: all of frame 0 and half of frame 1, divided by 1.5.
                    sum = sample(ia, c) * (double(ia + 1) - a);
                    for (qint64 k = ia + 1; k < ib; ++k)
                        sum += sample(k, c);
                    if (ib < inFrames)
                        sum += sample(ib, c) * (b - double(ib));
                }
                dst[i * channels + c] = store(sum / rate);
            }
        }
    } else {
        // Slower: linear interpolation between neighbouring input frames.
        for (qint64 i = 0; i < outFrames; ++i) {
            // At rate 0.5 output frame 3 lies at 1.5, halfway between input frames 1 and 2.
            const double p = double(i) * rate;
            const qint64 k = qint64(p);
            const double f = p - double(k);
            for (int c = 0; c < channels; ++c)
                dst[i * channels + c] = store(sample(k, c) * (1.0 - f) + sample(k + 1, c) * f);
        }
    }
    return out;
}

} // namespace pcm
