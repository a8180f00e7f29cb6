#pragma once

#include <QAudioFormat>
#include <QByteArray>

#include <memory>

class QAudioBuffer;

// A decoded sound: interleaved signed 16-bit samples at the source's own sample rate and
// channel count. Immutable once made and shared between the cache and the outputs playing it.
struct PcmSound
{
    QAudioFormat format;
    QByteArray data;

    int channels() const { return format.channelCount(); }
    qint64 frames() const;
    qint64 durationUs() const;
    qint64 bytes() const { return data.size(); }
};
using PcmSoundPtr = std::shared_ptr<const PcmSound>;

namespace pcm {
// The decoder's output format for `buffer`, as 16-bit samples.
QAudioFormat int16Format(const QAudioFormat &format);
// Appends the samples of `buffer` to `out` as signed 16-bit samples (8-bit, 32-bit and float
// input is converted). Returns false for a format it cannot read.
bool appendAsInt16(const QAudioBuffer &buffer, QByteArray &out);
// The sound played `rate` times faster (and higher): 2.0 halves the duration. Faster rates
// average the input over each output step, so little aliasing is added.
PcmSoundPtr resampled(const PcmSound &sound, double rate);
} // namespace pcm
