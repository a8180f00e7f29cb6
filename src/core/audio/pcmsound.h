#pragma once

#include <QByteArray>

#include <memory>

// The layout of decoded samples: interleaved signed 16-bit samples at a rate, with a channel
// count. Kept free of the media framework, which not every build has.
class PcmFormat
{
public:
    int sampleRate() const { return m_rate; }
    int channelCount() const { return m_channels; }
    void setSampleRate(int rate) { m_rate = rate; }
    void setChannelCount(int channels) { m_channels = channels; }
    bool isValid() const { return m_rate > 0 && m_channels > 0; }
    int bytesPerFrame() const { return m_channels * int(sizeof(qint16)); }
    qint64 bytesForDuration(qint64 us) const { return us * m_rate / 1000000 * bytesPerFrame(); }
    bool operator==(const PcmFormat &other) const = default;

private:
    int m_rate = 0;
    int m_channels = 0;
};

// A decoded sound: interleaved signed 16-bit samples at the source's own sample rate and
// channel count. Immutable once made and shared between the cache and the outputs playing it.
struct PcmSound
{
    PcmFormat format;
    QByteArray data;

    int channels() const { return format.channelCount(); }
    qint64 frames() const;
    qint64 durationUs() const;
    qint64 bytes() const { return data.size(); }
};
using PcmSoundPtr = std::shared_ptr<const PcmSound>;

namespace pcm {
// The sound played `rate` times faster (and higher): 2.0 halves the duration. Faster rates
// average the input over each output step, so little aliasing is added.
PcmSoundPtr resampled(const PcmSound &sound, double rate);
} // namespace pcm
