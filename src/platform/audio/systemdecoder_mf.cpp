/*
 * Turns an audio file, resource or byte array into 16-bit PCM while the caller carries on. start()
 * settles the source and posts a job to the global thread pool, where decode() pulls samples until
 * the end, the size limit, the deadline or cancellation. The outcome returns as a functor queued
 * to the application object, which emits done() with a sound or an error text. The job shares only
 * a cancel flag with the decoder and reaches the decoder through a guarded pointer, so the decoder
 * may be deleted while a job runs.
 */
#include "core/audio/systemdecoder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <shlwapi.h>

#include <atomic>
#include <memory>

// Media Foundation's source reader decodes on a pool thread; the window thread only hands the
// source over and takes the samples back.

// In the Windows SDK's mfidl.h since Windows 7; MinGW's header leaves it out, its import
// library has it.
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream *stream, IMFByteStream **byteStream);

namespace {
// A plain int: start() raises it and the functor queued to the application object lowers it, so
// start() has to run on the application's thread.
int g_live = 0;

// Owns one COM reference and releases it at scope end. Copying adds no reference, so hand on the
// raw p; out() overwrites p without releasing it, so use it only while p is null.
template<typename T>
struct ComPtr
{
    T *p = nullptr;
    ~ComPtr()
    {
        if (p)
            p->Release();
    }
    T **out() { return &p; }
    T *operator->() const { return p; }
};

struct Result
{
    PcmFormat format;
    QByteArray pcm;
    QString error;
};

// Runs on a pool thread where Media Foundation has been started. A non-empty path is opened;
// otherwise the source is bytes.
Result decode(const QString &path, const QByteArray &bytes, qint64 maxPcmBytes, QDeadlineTimer deadline,
              const std::atomic_bool &cancelled)
{
    Result result;
    ComPtr<IMFSourceReader> reader;
    HRESULT hr;
    if (!path.isEmpty()) {
        hr = MFCreateSourceReaderFromURL(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr, reader.out());
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
            result.error = QStringLiteral("missing file");
            return result;
        }
        if (hr == E_ACCESSDENIED) {
            result.error = QStringLiteral("unreadable file");
            return result;
        }
    } else {
        ComPtr<IStream> stream;
        stream.p = SHCreateMemStream(reinterpret_cast<const BYTE *>(bytes.constData()), UINT(bytes.size()));
        ComPtr<IMFByteStream> byteStream;
        hr = stream.p ? MFCreateMFByteStreamOnStream(stream.p, byteStream.out()) : E_OUTOFMEMORY;
        if (SUCCEEDED(hr))
            hr = MFCreateSourceReaderFromByteStream(byteStream.p, nullptr, reader.out());
    }
    if (FAILED(hr)) {
        result.error = QStringLiteral("undecodable");
        return result;
    }
    const DWORD audio = DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    reader->SetStreamSelection(DWORD(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    reader->SetStreamSelection(audio, TRUE);
    // 16-bit samples at the source's own rate and channel count.
    ComPtr<IMFMediaType> wanted;
    // The requested type is partial, without rate or channels; the complete one is read back
    // below. The first failing call skips the rest through hr.
    hr = MFCreateMediaType(wanted.out());
    if (SUCCEEDED(hr))
        hr = wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    if (SUCCEEDED(hr))
        hr = wanted->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (SUCCEEDED(hr))
        hr = reader->SetCurrentMediaType(audio, nullptr, wanted.p);
    ComPtr<IMFMediaType> given;
    if (SUCCEEDED(hr))
        hr = reader->GetCurrentMediaType(audio, given.out());
    UINT32 rate = 0, channels = 0;
    if (SUCCEEDED(hr))
        hr = given->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    if (SUCCEEDED(hr))
        hr = given->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    if (FAILED(hr) || rate == 0 || channels == 0) {
        result.error = QStringLiteral("undecodable");
        return result;
    }
    result.format.setSampleRate(int(rate));
    result.format.setChannelCount(int(channels));

    // The size is tested before each read, so the last sample may overshoot the limit and is cut
    // below. Cancel and deadline are looked at only between reads, so a slow ReadSample delays
    // both.
    while (result.pcm.size() < maxPcmBytes) {
        if (cancelled)
            return {};
        if (deadline.hasExpired()) {
            result.error = QStringLiteral("undecodable: timed out");
            break;
        }
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        hr = reader->ReadSample(audio, 0, nullptr, &flags, nullptr, sample.out());
        if (FAILED(hr) || (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)))
            break; // broken off, or a new format in mid-stream: keep what was decoded
        // A successful read may bring no sample, as at the end of the stream.
        if (sample.p) {
            ComPtr<IMFMediaBuffer> buffer;
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.out()))) {
                BYTE *data = nullptr;
                DWORD length = 0;
                if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                    result.pcm.append(reinterpret_cast<const char *>(data), qsizetype(length));
                    buffer->Unlock();
                }
            }
        }
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM)
            break;
    }
    // Long files are cut rather than filling memory.
    const qint64 limit = std::min<qint64>(result.pcm.size(), maxPcmBytes);
    // Cuts to whole frames: with 4-byte frames, a limit of 10 gives 10 - 10 % 4 = 8 bytes.
    result.pcm.truncate(limit - limit % result.format.bytesPerFrame());
    return result;
}
} // namespace

struct SystemDecoder::Private
{
    qint64 maxPcmBytes;
    int timeoutMs;
    // Shared with the pool job, which may still read it after the decoder is deleted.
    std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
};

SystemDecoder::SystemDecoder(qint64 maxPcmBytes, int timeoutMs, QObject *parent)
    : QObject(parent), d(new Private{maxPcmBytes, timeoutMs})
{
}

SystemDecoder::~SystemDecoder()
{
    *d->cancelled = true;
    delete d;
}

int SystemDecoder::live()
{
    return g_live;
}

void SystemDecoder::start(Kind kind, const QString &location, const QByteArray &bytes)
{
    QString path;
    QByteArray data = bytes;
    if (kind == Kind::File) {
        path = QDir::toNativeSeparators(location);
    } else if (kind == Kind::Resource) {
        QFile file(location);
        if (!file.open(QIODevice::ReadOnly)) {
            // Queued, so done() comes after start() has returned, as it does for a pool result.
            QMetaObject::invokeMethod(this, [this] { emit done(nullptr, QStringLiteral("missing file")); }, Qt::QueuedConnection);
            return;
        }
        data = file.read(d->maxPcmBytes);
    }
    ++g_live;
    QPointer<SystemDecoder> self(this);
    const qint64 maxPcmBytes = d->maxPcmBytes;
    // Counting starts here, so time spent waiting for a free pool thread uses up the timeout.
    const QDeadlineTimer deadline(d->timeoutMs);
    auto cancelled = d->cancelled;
    QThreadPool::globalInstance()->start([self, path, data, maxPcmBytes, deadline, cancelled] {
        // Each success needs its matching shutdown on this thread. decode() has released its
        // interfaces by the time it returns, before MFShutdown().
        const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        const bool mf = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
        auto result = std::make_shared<Result>();
        if (mf)
            *result = decode(path, data, maxPcmBytes, deadline, *cancelled);
        else
            result->error = QStringLiteral("undecodable");
        if (mf)
            MFShutdown();
        if (com)
            CoUninitialize();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                // The functor's context is the application and not the decoder, so the count drops
                // even when the decoder is gone.
                --g_live;
                if (!self)
                    return;
                // Sound wins over error: a timeout after some samples still delivers them.
                if (result->pcm.isEmpty() || !result->format.isValid()) {
                    emit self->done(nullptr, result->error.isEmpty() ? QStringLiteral("undecodable") : result->error);
                    return;
                }
                auto sound = std::make_shared<PcmSound>();
                sound->format = result->format;
                sound->data = std::move(result->pcm);
                sound->data.squeeze();
                emit self->done(std::move(sound), {});
            },
            Qt::QueuedConnection);
    });
}
