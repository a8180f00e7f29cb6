#include "core/audio/soundstream.h"

#include <QMetaObject>

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// WASAPI in shared mode, driven by its buffer event on one thread of the process's own. The
// owner's thread only queues commands; every COM call is made on that thread.

namespace {
std::atomic_int g_streams = 0;
// The engine's buffer: what a new sound writes at once, and how far ahead a long one is kept.
constexpr REFERENCE_TIME kBufferHns = 500000; // 50 ms
// The engine's own delay after the last sample handed to it.
constexpr int kEndMarginMs = 60;

template<typename T>
void releaseCom(T *&p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The device's mix format, the only one a shared stream is sure to be given everywhere.
struct MixLayout
{
    int rate = 0;
    int channels = 0;
    int bits = 0;       // container bits per sample
    int validBits = 0;  // significant bits
    bool isFloat = false;
    int bytesPerFrame() const { return channels * bits / 8; }
    bool operator==(const MixLayout &) const = default;
};

MixLayout layoutOf(const WAVEFORMATEX *format)
{
    MixLayout layout;
    layout.rate = int(format->nSamplesPerSec);
    layout.channels = format->nChannels;
    layout.bits = format->wBitsPerSample;
    layout.validBits = format->wBitsPerSample;
    layout.isFloat = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
        const auto *ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(format);
        // Sub-formats are the old format tags in a GUID's first field.
        layout.isFloat = ext->SubFormat.Data1 == WAVE_FORMAT_IEEE_FLOAT;
        if (ext->Samples.wValidBitsPerSample)
            layout.validBits = ext->Samples.wValidBitsPerSample;
    }
    return layout;
}

// The sound as the device's mix format wants it: its rate, channels and sample type.
QByteArray convert(const PcmSound &sound, const MixLayout &mix)
{
    PcmSoundPtr atRate;
    const PcmSound *in = &sound;
    if (sound.format.sampleRate() != mix.rate) {
        atRate = pcm::resampled(sound, double(sound.format.sampleRate()) / double(mix.rate));
        in = atRate.get();
    }
    const int inChannels = in->channels();
    const qint64 frames = in->frames();
    const auto *src = reinterpret_cast<const qint16 *>(in->data.constData());
    QByteArray out(qsizetype(frames * mix.bytesPerFrame()), Qt::Uninitialized);
    char *dst = out.data();
    for (qint64 f = 0; f < frames; ++f) {
        const qint16 *frame = src + f * inChannels;
        for (int c = 0; c < mix.channels; ++c) {
            int value;
            if (mix.channels == 1) {
                int sum = 0;
                for (int k = 0; k < inChannels; ++k)
                    sum += frame[k];
                value = sum / inChannels;
            } else if (inChannels == 1) {
                value = c < 2 ? frame[0] : 0; // mono to the front pair
            } else {
                value = c < inChannels ? frame[c] : 0;
            }
            if (mix.isFloat && mix.bits == 32) {
                const float v = float(value) / 32768.0f;
                std::memcpy(dst, &v, 4);
            } else if (mix.bits == 16) {
                const qint16 v = qint16(value);
                std::memcpy(dst, &v, 2);
            } else if (mix.bits == 24) {
                const qint32 v = qint32(value) << 8;
                std::memcpy(dst, &v, 3); // little-endian: the low three bytes
            } else { // 32-bit integer
                const qint32 v = qint32(value) << 16;
                std::memcpy(dst, &v, 4);
            }
            dst += mix.bits / 8;
        }
    }
    return out;
}
} // namespace

// Shared between the owner's thread and the engine's; touched only under the engine's lock,
// except the COM objects, which only the engine's thread uses.
struct SoundStreamState
{
    SoundStream *owner = nullptr; // null once the owner is gone
    bool open = false;

    // The engine's thread only.
    IAudioClient *client = nullptr;
    IAudioRenderClient *render = nullptr;
    HANDLE event = nullptr;
    UINT32 bufferFrames = 0;
    MixLayout mix;
    bool running = false;
    PcmSoundPtr source;        // the sound as handed over, until it is cut or over
    QByteArray samples;        // it, converted to the mix format
    qint64 written = 0;        // bytes of `samples` handed to the engine
    std::weak_ptr<const PcmSound> convertedSource; // what `samples` was made from, to convert once
    quint64 tag = 0;
    ULONGLONG drainedAtMs = 0;     // when the buffer was last seen empty at a sound's end
};

namespace {
class WasapiEngine
{
public:
    static WasapiEngine &get()
    {
        static WasapiEngine *engine = new WasapiEngine; // lives as long as the process
        return *engine;
    }

    // Runs `command` on the engine's thread, in order.
    void post(std::function<void()> command)
    {
        start();
        {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(std::move(command));
        }
        SetEvent(m_wake);
    }

    std::mutex &mutex() { return m_mutex; }

    // Under the lock: hands a result to the owner's thread, unless the owner is gone.
    static void toOwner(SoundStreamState *s, std::function<void(SoundStream *)> call)
    {
        SoundStream *owner = s->owner;
        if (!owner)
            return;
        QMetaObject::invokeMethod(owner, [owner, call = std::move(call)] { call(owner); }, Qt::QueuedConnection);
    }

    void adopt(SoundStreamState *s) { m_live.push_back(s); }
    void forget(SoundStreamState *s) { m_live.erase(std::remove(m_live.begin(), m_live.end(), s), m_live.end()); }

    void play(SoundStreamState *s, const PcmSoundPtr &sound, quint64 tag);
    void cut(SoundStreamState *s);
    void closeStream(SoundStreamState *s);
    // Drops whatever the engine still holds of an earlier sound; the stream must be stopped.
    void discardQueued(SoundStreamState *s);

private:
    void start()
    {
        std::call_once(m_started, [this] {
            m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            std::thread([this] { run(); }).detach();
        });
    }

    void run()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                         reinterpret_cast<void **>(&m_enumerator));
        std::vector<HANDLE> handles;
        std::vector<SoundStreamState *> running;
        for (;;) {
            handles.assign(1, m_wake);
            running.clear();
            for (SoundStreamState *s : m_live) {
                if (s->running && s->event && handles.size() < MAXIMUM_WAIT_OBJECTS) {
                    handles.push_back(s->event);
                    running.push_back(s);
                }
            }
            const DWORD which = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE);
            if (which == WAIT_OBJECT_0) {
                std::deque<std::function<void()>> commands;
                {
                    std::lock_guard lock(m_mutex);
                    commands.swap(m_commands);
                }
                for (auto &command : commands)
                    command();
            } else if (which > WAIT_OBJECT_0 && which < WAIT_OBJECT_0 + handles.size()) {
                feed(running[which - WAIT_OBJECT_0 - 1]);
            }
        }
    }

    bool openStream(SoundStreamState *s);
    // Hands the engine as much of the sound as its buffer takes; stops the
    // client once all of it has played, so an idle stream wakes nobody.
    void feed(SoundStreamState *s);
    void lost(SoundStreamState *s, const QString &reason);

    std::mutex m_mutex;
    std::once_flag m_started;
    HANDLE m_wake = nullptr;
    std::deque<std::function<void()>> m_commands;
    std::vector<SoundStreamState *> m_live; // the engine's thread only
    IMMDeviceEnumerator *m_enumerator = nullptr;
};

bool WasapiEngine::openStream(SoundStreamState *s)
{
    if (s->client)
        return true;
    if (!m_enumerator)
        return false;
    IMMDevice *device = nullptr;
    if (FAILED(m_enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device)))
        return false;
    HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void **>(&s->client));
    device->Release();
    if (FAILED(hr))
        return false;
    WAVEFORMATEX *mixFormat = nullptr;
    hr = s->client->GetMixFormat(&mixFormat);
    if (SUCCEEDED(hr)) {
        s->mix = layoutOf(mixFormat);
        const bool readable = s->mix.channels > 0 && s->mix.rate > 0
            && ((s->mix.isFloat && s->mix.bits == 32) || (!s->mix.isFloat && (s->mix.bits == 16 || s->mix.bits == 24 || s->mix.bits == 32)));
        hr = readable ? s->client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, kBufferHns, 0, mixFormat, nullptr)
                      : E_FAIL;
        CoTaskMemFree(mixFormat);
    }
    if (SUCCEEDED(hr)) {
        s->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        hr = s->client->SetEventHandle(s->event);
    }
    if (SUCCEEDED(hr))
        hr = s->client->GetBufferSize(&s->bufferFrames);
    if (SUCCEEDED(hr))
        hr = s->client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void **>(&s->render));
    if (FAILED(hr)) {
        closeStream(s);
        return false;
    }
    ++g_streams;
    std::lock_guard lock(m_mutex);
    s->open = true;
    return true;
}

void WasapiEngine::closeStream(SoundStreamState *s)
{
    if (s->client) {
        if (s->running)
            s->client->Stop();
        if (s->render)
            --g_streams;
    }
    s->running = false;
    releaseCom(s->render);
    releaseCom(s->client);
    if (s->event) {
        CloseHandle(s->event);
        s->event = nullptr;
    }
    s->samples.clear();
    s->convertedSource.reset();
    std::lock_guard lock(m_mutex);
    s->open = false;
}

void WasapiEngine::lost(SoundStreamState *s, const QString &reason)
{
    const quint64 tag = s->tag;
    const bool sounding = s->source != nullptr;
    closeStream(s);
    s->source.reset();
    std::lock_guard lock(m_mutex);
    if (sounding)
        toOwner(s, [tag, reason](SoundStream *owner) { owner->onFailed(tag, reason); });
}

void WasapiEngine::play(SoundStreamState *s, const PcmSoundPtr &sound, quint64 tag)
{
    s->tag = tag;
    if (!openStream(s)) {
        std::lock_guard lock(m_mutex);
        toOwner(s, [tag](SoundStream *owner) { owner->onFailed(tag, QStringLiteral("no output device")); });
        return;
    }
    // What still sounds of the previous sound goes; the new one starts at the playing position.
    if (s->running) {
        s->client->Stop();
        s->running = false;
    }
    discardQueued(s);
    s->source = sound;
    if (s->convertedSource.lock() != sound) {
        s->samples = convert(*sound, s->mix);
        s->convertedSource = sound;
    }
    s->written = 0;
    feed(s);
    if (!s->source)
        return; // refused: already reported
    const HRESULT hr = s->client->Start();
    if (FAILED(hr)) {
        lost(s, QStringLiteral("output refused the sound"));
        return;
    }
    s->running = true;
    const qint64 durationUs = sound->durationUs();
    std::lock_guard lock(m_mutex);
    toOwner(s, [tag, durationUs](SoundStream *owner) { owner->onStarted(tag, durationUs); });
}

void WasapiEngine::feed(SoundStreamState *s)
{
    if (!s->client || !s->render)
        return;
    UINT32 padding = 0;
    HRESULT hr = s->client->GetCurrentPadding(&padding);
    if (FAILED(hr)) {
        lost(s, QStringLiteral("output lost"));
        return;
    }
    const int frameBytes = s->mix.bytesPerFrame();
    const qint64 left = s->source ? (s->samples.size() - s->written) / frameBytes : 0;
    if (left <= 0) {
        if (padding != 0 || !s->running) {
            s->drainedAtMs = 0;
            return;
        }
        // The buffer is empty, but the engine's own delay still holds the sound's last
        // milliseconds (Wine's, a whole PulseAudio buffer): stop once those have played too.
        const ULONGLONG now = GetTickCount64();
        if (!s->drainedAtMs)
            s->drainedAtMs = now;
        if (now - s->drainedAtMs >= ULONGLONG(kEndMarginMs)) {
            s->client->Stop(); // played out: no more wake-ups until the next sound
            s->running = false;
            s->drainedAtMs = 0;
        }
        return;
    }
    const UINT32 frames = UINT32(std::min<qint64>(s->bufferFrames - padding, left));
    if (frames == 0)
        return;
    BYTE *buffer = nullptr;
    hr = s->render->GetBuffer(frames, &buffer);
    if (FAILED(hr)) {
        lost(s, QStringLiteral("output refused the sound"));
        return;
    }
    std::memcpy(buffer, s->samples.constData() + s->written, size_t(frames) * size_t(frameBytes));
    s->render->ReleaseBuffer(frames, 0);
    s->written += qint64(frames) * frameBytes;
}

void WasapiEngine::discardQueued(SoundStreamState *s)
{
    // Reset empties the engine's queue; Wine's passes that on to PulseAudio only while its
    // buffer holds frames, so one silent frame makes sure no old tail plays before the next sound.
    UINT32 padding = 0;
    BYTE *buffer = nullptr;
    if (SUCCEEDED(s->client->GetCurrentPadding(&padding)) && padding == 0
        && SUCCEEDED(s->render->GetBuffer(1, &buffer)))
        s->render->ReleaseBuffer(1, AUDCLNT_BUFFERFLAGS_SILENT);
    s->client->Reset();
    s->drainedAtMs = 0;
}

void WasapiEngine::cut(SoundStreamState *s)
{
    if (s->running) {
        s->client->Stop();
        s->running = false;
        discardQueued(s);
    }
    s->source.reset();
}
} // namespace

namespace soundservice {

bool available()
{
    return true;
}

void connectEarly()
{
    WasapiEngine::get().post([] {});
}

int liveStreams()
{
    return g_streams;
}

int endMarginMs()
{
    return kEndMarginMs;
}

SoundStreamState *create(SoundStream *owner)
{
    auto *s = new SoundStreamState;
    s->owner = owner;
    WasapiEngine &engine = WasapiEngine::get();
    engine.post([s] { WasapiEngine::get().adopt(s); });
    return s;
}

void destroy(SoundStreamState *s)
{
    WasapiEngine &engine = WasapiEngine::get();
    {
        std::lock_guard lock(engine.mutex());
        s->owner = nullptr;
    }
    engine.post([s] {
        WasapiEngine &engine = WasapiEngine::get();
        engine.closeStream(s);
        engine.forget(s);
        delete s;
    });
}

bool isOpen(SoundStreamState *s)
{
    std::lock_guard lock(WasapiEngine::get().mutex());
    return s->open;
}

void play(SoundStreamState *s, const PcmSoundPtr &sound, quint64 tag)
{
    WasapiEngine::get().post([s, sound, tag] { WasapiEngine::get().play(s, sound, tag); });
}

void cut(SoundStreamState *s)
{
    WasapiEngine::get().post([s] { WasapiEngine::get().cut(s); });
}

void release(SoundStreamState *s)
{
    WasapiEngine::get().post([s] { s->source.reset(); });
}

void close(SoundStreamState *s)
{
    WasapiEngine::get().post([s] { WasapiEngine::get().closeStream(s); });
}

} // namespace soundservice
