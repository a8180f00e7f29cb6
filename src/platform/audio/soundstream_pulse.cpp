#include "core/audio/soundstream.h"

#include <QCoreApplication>
#include <QList>
#include <QSet>

#include <algorithm>
#include <atomic>

namespace {
std::atomic_int g_streams = 0;
// How much of a long sound is queued ahead at the server; short sounds go in one write.
constexpr qint64 kAheadUs = 1000000;
// The server asks for more once this much has played (few wake-ups for a long sound).
constexpr qint64 kRequestUs = 250000;
// The server's own delay after the last sample.
constexpr int kEndMarginMs = 60;
} // namespace

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

// libpulse's description of a stream's samples: format, rate and channels.
using SampleLayout = pa_sample_spec;

// What libpulse's thread and the owner's thread share; touched only under the mainloop's lock.
struct SoundStreamState
{
    SoundStream *owner = nullptr; // null once the owner is gone
    pa_stream *stream = nullptr;
    SampleLayout layout{};
    PcmSoundPtr sound; // the sound being written, until it is cut or over
    qint64 offset = 0; // bytes of it written
    quint64 tag = 0;
    bool pending = false; // to start once the stream is ready
    bool dead = false;    // the server dropped the stream: open a new one at the next sound
};

namespace {
// One connection to the sound server for the whole process, on libpulse's own thread.
class PulseEngine
{
public:
    static PulseEngine &get()
    {
        static PulseEngine *engine = [] {
            auto *e = new PulseEngine;
            qAddPostRoutine([] { get().shutdown(); });
            return e;
        }();
        return *engine;
    }

    void lock()
    {
        start();
        pa_threaded_mainloop_lock(m_loop);
    }
    void unlock() { pa_threaded_mainloop_unlock(m_loop); }

    // Under the lock: a context that is connected or connecting; a failed one is replaced,
    // since the server may have come up since.
    pa_context_state_t ensureContext()
    {
        if (m_context) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED)
                return state;
            dropContext();
        }
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "zanbo");
        if (!m_context)
            return PA_CONTEXT_FAILED;
        pa_context_set_state_callback(m_context, &PulseEngine::onContextState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return PA_CONTEXT_FAILED;
        return pa_context_get_state(m_context);
    }

    pa_context *context() const { return m_context; }
    void wait(SoundStreamState *s)
    {
        if (!m_waiting.contains(s))
            m_waiting.append(s);
    }
    void forget(SoundStreamState *s) { m_waiting.removeAll(s); }
    void adopt(SoundStreamState *s) { m_live.insert(s); }
    void release(SoundStreamState *s) { m_live.remove(s); }

    // Under the lock: starts the pending sound on libpulse's thread, so that the caller's thread
    // only hands it over (copying and sending the samples is done there).
    void startSoon(SoundStreamState *s)
    {
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(m_loop),
            [](pa_mainloop_api *, void *userdata) {
                auto *s = static_cast<SoundStreamState *>(userdata);
                // The stream may have gone meanwhile, or its sound been cut or started.
                if (get().m_live.contains(s) && s->pending && s->stream && pa_stream_get_state(s->stream) == PA_STREAM_READY)
                    startSound(s);
            },
            s);
    }

    static void post(SoundStreamState *s, std::function<void(SoundStream *)> call);
    static void openStream(SoundStreamState *s);
    static void startSound(SoundStreamState *s);
    static void closeStream(SoundStreamState *s);
    static void fail(SoundStreamState *s, const QString &reason);

private:
    void start()
    {
        if (m_loop)
            return;
        m_loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_set_name(m_loop, "zanbo-pulse");
        pa_threaded_mainloop_start(m_loop);
    }

    void dropContext()
    {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    void shutdown()
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        if (m_context)
            dropContext();
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }

    static void onContextState(pa_context *context, void *userdata)
    {
        auto *engine = static_cast<PulseEngine *>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            const QList<SoundStreamState *> waiting = std::exchange(engine->m_waiting, {});
            for (SoundStreamState *s : waiting)
                openStream(s);
        } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            const QList<SoundStreamState *> waiting = std::exchange(engine->m_waiting, {});
            for (SoundStreamState *s : waiting)
                fail(s, QStringLiteral("no output device"));
        }
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    QList<SoundStreamState *> m_waiting; // streams to open once the context is ready
    QSet<SoundStreamState *> m_live;
};

void PulseEngine::post(SoundStreamState *s, std::function<void(SoundStream *)> call)
{
    SoundStream *owner = s->owner;
    if (!owner)
        return;
    // Dropped with the owner if it is deleted before this arrives.
    QMetaObject::invokeMethod(owner, [owner, call = std::move(call)] { call(owner); }, Qt::QueuedConnection);
}

void PulseEngine::fail(SoundStreamState *s, const QString &reason)
{
    if (!s->pending && !s->sound)
        return;
    const quint64 tag = s->tag;
    s->pending = false;
    s->sound.reset();
    post(s, [tag, reason](SoundStream *owner) { owner->onFailed(tag, reason); });
}

void PulseEngine::openStream(SoundStreamState *s)
{
    pa_context *context = get().context();
    s->stream = pa_stream_new(context, "zanbo", &s->layout, nullptr);
    if (!s->stream) {
        fail(s, QStringLiteral("no output device"));
        return;
    }
    ++g_streams;
    s->dead = false;
    pa_stream_set_state_callback(
        s->stream,
        [](pa_stream *stream, void *userdata) {
            auto *s = static_cast<SoundStreamState *>(userdata);
            switch (pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                if (s->pending)
                    startSound(s);
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                s->dead = true;
                fail(s, QStringLiteral("output lost"));
                break;
            default:
                break;
            }
        },
        s);
    // A long sound is written a part at a time as the server asks for it.
    pa_stream_set_write_callback(
        s->stream,
        [](pa_stream *stream, size_t bytes, void *userdata) {
            auto *s = static_cast<SoundStreamState *>(userdata);
            if (!s->sound || s->pending)
                return;
            const qint64 frame = qint64(pa_frame_size(&s->layout));
            const qint64 n = std::min<qint64>(qint64(bytes), s->sound->bytes() - s->offset) / frame * frame;
            if (n > 0 && pa_stream_write(stream, s->sound->data.constData() + s->offset, size_t(n), nullptr, 0, PA_SEEK_RELATIVE) == 0)
                s->offset += n;
        },
        s);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kAheadUs, &s->layout));
    attr.prebuf = 0; // play what is there at once, also after running dry between sounds
    attr.minreq = uint32_t(pa_usec_to_bytes(kRequestUs, &s->layout));
    attr.fragsize = uint32_t(-1);
    if (pa_stream_connect_playback(s->stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        closeStream(s);
        fail(s, QStringLiteral("no output device"));
    }
}

void PulseEngine::startSound(SoundStreamState *s)
{
    s->pending = false;
    // What is still queued of the previous sound goes; the new one is written where the
    // server reads now, so it is heard at once (the server rewinds what it had mixed ahead).
    if (pa_operation *op = pa_stream_flush(s->stream, nullptr, nullptr))
        pa_operation_unref(op);
    const qint64 frame = qint64(pa_frame_size(&s->layout));
    const qint64 ahead = qint64(pa_usec_to_bytes(kAheadUs, &s->layout));
    const qint64 n = std::min(ahead, s->sound->bytes()) / frame * frame;
    if (pa_stream_write(s->stream, s->sound->data.constData(), size_t(n), nullptr, 0, PA_SEEK_RELATIVE_ON_READ) != 0) {
        fail(s, QStringLiteral("output refused the sound"));
        return;
    }
    s->offset = n;
    const quint64 tag = s->tag;
    const qint64 durationUs = s->sound->durationUs();
    post(s, [tag, durationUs](SoundStream *owner) { owner->onStarted(tag, durationUs); });
}

void PulseEngine::closeStream(SoundStreamState *s)
{
    if (!s->stream)
        return;
    pa_stream_set_state_callback(s->stream, nullptr, nullptr);
    pa_stream_set_write_callback(s->stream, nullptr, nullptr);
    if (pa_stream_get_state(s->stream) == PA_STREAM_READY || pa_stream_get_state(s->stream) == PA_STREAM_CREATING)
        pa_stream_disconnect(s->stream);
    pa_stream_unref(s->stream);
    s->stream = nullptr;
    --g_streams;
}
} // namespace

namespace soundservice {

bool available()
{
    return true;
}

void connectEarly()
{
    PulseEngine &engine = PulseEngine::get();
    engine.lock();
    engine.ensureContext();
    engine.unlock();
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
    PulseEngine &engine = PulseEngine::get();
    engine.lock();
    engine.adopt(s);
    engine.unlock();
    return s;
}

void destroy(SoundStreamState *s)
{
    PulseEngine &engine = PulseEngine::get();
    engine.lock();
    s->owner = nullptr;
    engine.forget(s);
    engine.release(s);
    PulseEngine::closeStream(s);
    engine.unlock();
    delete s;
}

bool isOpen(SoundStreamState *s)
{
    PulseEngine &engine = PulseEngine::get();
    engine.lock();
    const bool open = s->stream != nullptr;
    engine.unlock();
    return open;
}

void play(SoundStreamState *s, const PcmSoundPtr &sound, quint64 tag)
{
    SampleLayout layout;
    layout.format = PA_SAMPLE_S16NE;
    layout.rate = uint32_t(sound->format.sampleRate());
    layout.channels = uint8_t(sound->format.channelCount());

    PulseEngine &engine = PulseEngine::get();
    engine.lock();
    if (s->stream && (s->dead || (layout.rate != s->layout.rate || layout.channels != s->layout.channels
                                      || layout.format != s->layout.format)))
        PulseEngine::closeStream(s);
    s->layout = layout;
    s->sound = sound;
    s->offset = 0;
    s->tag = tag;
    s->pending = true;
    if (s->stream) {
        if (pa_stream_get_state(s->stream) == PA_STREAM_READY)
            engine.startSoon(s);
        // else: still opening; it starts once ready
    } else {
        switch (engine.ensureContext()) {
        case PA_CONTEXT_READY:
            PulseEngine::openStream(s);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            PulseEngine::fail(s, QStringLiteral("no output device"));
            break;
        default:
            engine.wait(s);
            break;
        }
    }
    engine.unlock();
}

void cut(SoundStreamState *s)
{
    PulseEngine &engine = PulseEngine::get();
    engine.lock();
    if (s->stream && s->sound && !s->pending && pa_stream_get_state(s->stream) == PA_STREAM_READY) {
        if (pa_operation *op = pa_stream_flush(s->stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
    s->sound.reset();
    s->pending = false;
    engine.unlock();
}

void release(SoundStreamState *s)
{
    PulseEngine &engine = PulseEngine::get();
    engine.lock();
    s->sound.reset();
    engine.unlock();
}

void close(SoundStreamState *s)
{
    PulseEngine &engine = PulseEngine::get();
    engine.lock();
    engine.forget(s);
    PulseEngine::closeStream(s);
    engine.unlock();
}

} // namespace soundservice
