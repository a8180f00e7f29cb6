#include "core/audio/systemdecoder.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioFormat>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Counts the QAudioDecoder objects not yet destroyed, not the SystemDecoder objects. finish()
// defers the deletion, so the count drops some time after done().
int g_live = 0;

// The framework says "resource error" for a file that is there but holds no sound it can
// play (a WAV header of 0 Hz and 0 channels) as much as for one that is gone.
QString reasonFor(QAudioDecoder::Error error, bool sourceThere)
{
    switch (error) {
    case QAudioDecoder::ResourceError:
        return sourceThere ? QStringLiteral("undecodable") : QStringLiteral("missing file");
    case QAudioDecoder::AccessDeniedError:
        return QStringLiteral("unreadable file");
    default:
        return QStringLiteral("undecodable");
    }
}

// Appends the samples of `buffer` to `out` as signed 16-bit samples (8-bit, 32-bit and float
// input is converted). Returns false for a format it cannot read.
bool appendAsInt16(const QAudioBuffer &buffer, QByteArray &out)
{
    const QAudioFormat format = buffer.format();
    const qsizetype samples = qsizetype(buffer.frameCount()) * format.channelCount();
    // An empty buffer with a valid format counts as read and does not end the decoding.
    if (samples <= 0)
        return format.isValid();
    const qsizetype start = out.size();
    out.resize(start + samples * qsizetype(sizeof(qint16)));
    auto *dst = reinterpret_cast<qint16 *>(out.data() + start);
    switch (format.sampleFormat()) {
    case QAudioFormat::Int16:
        std::memcpy(dst, buffer.constData<qint16>(), size_t(samples) * sizeof(qint16));
        return true;
    case QAudioFormat::UInt8: {
        // Unsigned 8-bit silence is 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
        const auto *src = buffer.constData<quint8>();
        for (qsizetype i = 0; i < samples; ++i)
            dst[i] = qint16((int(src[i]) - 128) << 8);
        return true;
    }
    case QAudioFormat::Int32: {
        const auto *src = buffer.constData<qint32>();
        for (qsizetype i = 0; i < samples; ++i)
            dst[i] = qint16(src[i] >> 16);
        return true;
    }
    case QAudioFormat::Float: {
        const auto *src = buffer.constData<float>();
        for (qsizetype i = 0; i < samples; ++i) {
            // NaN and infinity become silence, and the clamp keeps the product in range: 1.5 and
            // 1.0 both give 32767, -1.0 gives -32767.
            const float v = std::isfinite(src[i]) ? std::clamp(src[i], -1.0f, 1.0f) : 0.0f;
            dst[i] = qint16(std::lround(v * 32767.0f));
        }
        return true;
    }
    default:
        // Takes back the room added above, so that no unset bytes follow the samples of earlier
        // buffers.
        out.resize(start);
        return false;
    }
}
} // namespace

struct SystemDecoder::Private
{
    // A constructor, not aggregate braces: those would copy-initialise the timer from {}, which
    // its explicit constructor refuses.
    Private(qint64 maxPcmBytes, int timeoutMs) : maxPcmBytes(maxPcmBytes), timeoutMs(timeoutMs) {}
    qint64 maxPcmBytes;
    int timeoutMs;
    QAudioDecoder *decoder = nullptr;
    QTimer timer;
    PcmFormat format;
    QByteArray pcm;
    bool finished = false;
};

SystemDecoder::SystemDecoder(qint64 maxPcmBytes, int timeoutMs, QObject *parent)
    : QObject(parent), d(new Private(maxPcmBytes, timeoutMs))
{
    d->timer.setSingleShot(true);
}

SystemDecoder::~SystemDecoder()
{
    // Disconnecting comes before stop(), so no signal raised by stopping can reach handlers that
    // use d, which is deleted below.
    if (QAudioDecoder *decoder = std::exchange(d->decoder, nullptr)) {
        decoder->disconnect(this);
        decoder->stop();
        decoder->deleteLater();
    }
    delete d;
}

int SystemDecoder::live()
{
    return g_live;
}

void SystemDecoder::start(Kind kind, const QString &location, const QByteArray &bytes)
{
    QIODevice *device = nullptr;
    if (kind == Kind::Resource) {
        auto *file = new QFile(location, this);
        if (!file->open(QIODevice::ReadOnly)) {
            QMetaObject::invokeMethod(this, [this] { emit done(nullptr, QStringLiteral("missing file")); }, Qt::QueuedConnection);
            return;
        }
        // GStreamer has no handler for qrc: addresses; it reads the resource as a device.
        device = file;
    } else if (kind == Kind::Bytes) {
        auto *buffer = new QBuffer(this);
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }

    auto *decoder = new QAudioDecoder(this);
    d->decoder = decoder;
    ++g_live;
    connect(decoder, &QObject::destroyed, [] { --g_live; });

    auto takeBuffers = [this] {
        while (d->decoder && d->decoder->bufferAvailable()) {
            const QAudioBuffer buffer = d->decoder->read();
            if (!buffer.isValid())
                return true;
            PcmFormat format;
            format.setSampleRate(buffer.format().sampleRate());
            format.setChannelCount(buffer.format().channelCount());
            if (!d->format.isValid())
                d->format = format;
            else if (!(format == d->format))
                continue; // a change of rate or channels in mid-stream: keep the first format
            if (!appendAsInt16(buffer, d->pcm))
                return false;
            if (d->pcm.size() >= d->maxPcmBytes) {
                // Long files are cut rather than filling memory.
                d->pcm.truncate(d->maxPcmBytes - d->maxPcmBytes % d->format.bytesPerFrame());
                return true;
            }
        }
        return true;
    };
    auto finish = [this, takeBuffers](const QString &error) {
        if (d->finished)
            return;
        takeBuffers();
        d->finished = true;
        d->timer.stop();
        if (QAudioDecoder *decoder = std::exchange(d->decoder, nullptr)) {
            decoder->disconnect(this);
            decoder->stop();
            decoder->deleteLater();
        }
        // A stream that breaks off after some sound still plays what was decoded.
        if (d->pcm.isEmpty() || !d->format.isValid()) {
            emit done(nullptr, error.isEmpty() ? QStringLiteral("undecodable") : error);
            return;
        }
        auto sound = std::make_shared<PcmSound>();
        sound->format = d->format;
        sound->data = std::exchange(d->pcm, {});
        sound->data.squeeze();
        emit done(std::move(sound), {});
    };

    // No output format is asked for: the decoder then keeps the source's rate and channels and
    // the samples are converted to 16 bits here.
    connect(decoder, &QAudioDecoder::bufferReady, this, [this, takeBuffers, finish] {
        if (!takeBuffers())
            finish(QStringLiteral("undecodable"));
        else if (d->pcm.size() >= d->maxPcmBytes)
            finish({});
    });
    connect(decoder, &QAudioDecoder::finished, this, [finish] { finish({}); });
    connect(decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this,
            [finish, kind, location](QAudioDecoder::Error error) {
                // Bytes and an opened resource are there; a file is looked at again now.
                finish(reasonFor(error, kind != Kind::File || QFileInfo(location).isFile()));
            });
    connect(&d->timer, &QTimer::timeout, this, [finish] { finish(QStringLiteral("undecodable: timed out")); });
    d->timer.start(d->timeoutMs);
    if (device)
        decoder->setSourceDevice(device);
    else
        decoder->setSource(QUrl::fromLocalFile(location));
    decoder->start();
}
