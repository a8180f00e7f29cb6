#include "platform/audio/mediavoice_qt.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>

namespace {
std::atomic_int g_sinks = 0;
QThread *g_audioThread = nullptr;

// How far ahead of the playing position samples are queued at the output. The output keeps
// what it is given, so a busy window thread cannot starve it.
constexpr qint64 kAheadUs = 2000000;
constexpr qint64 kMaxAheadBytes = 1024 * 1024;
constexpr int kFeedIntervalMs = 250;
// The output's own delay after the last sample has been queued.
constexpr qint64 kEndMarginUs = 40000;
constexpr qint64 kEndToleranceUs = 15000;
constexpr int kMaxEndChecks = 20;
} // namespace

MediaVoice *MediaVoice::create(const PcmSoundPtr &sound, QString *error)
{
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        *error = QStringLiteral("no output device");
        return nullptr;
    }
    return new PcmVoice(sound, std::move(device));
}

void MediaVoice::warmUp()
{
    QMediaDevices::defaultAudioOutput();
}

int MediaVoice::liveSinks()
{
    return PcmVoice::liveSinks();
}

PcmVoice::PcmVoice(PcmSoundPtr sound, QAudioDevice device, QObject *parent)
    : MediaVoice(parent), m_sound(std::move(sound)), m_device(std::move(device)), m_timer(this)
{
    m_timer.setSingleShot(true);
}

QThread *PcmVoice::audioThread()
{
    if (!g_audioThread) {
        g_audioThread = new QThread;
        g_audioThread->setObjectName(QStringLiteral("zanbo-audio"));
        g_audioThread->start();
        // Ended with the application: voices still there close their outputs as the process ends.
        qAddPostRoutine([] {
            QThread *thread = std::exchange(g_audioThread, nullptr);
            thread->quit();
            thread->wait();
            delete thread;
        });
    }
    return g_audioThread;
}

void PcmVoice::startLater()
{
    moveToThread(audioThread());
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_released)
                return; // released before it got here: nothing to open
            QString error;
            if (start(&error))
                emit started();
            else
                emit failed(error);
        },
        Qt::QueuedConnection);
}

void PcmVoice::release()
{
    m_released = true;
    // Queued after the start, so the output opened there is closed here.
    QMetaObject::invokeMethod(
        this,
        [this] {
            stop();
            delete this;
        },
        Qt::QueuedConnection);
}

PcmVoice::~PcmVoice()
{
    releaseSink();
}

int PcmVoice::liveSinks()
{
    return g_sinks;
}

bool PcmVoice::start(QString *error)
{
    // The sound server would refuse such a stream, and the output waits for it forever.
    const PcmFormat &format = m_sound->format;
    if (format.channelCount() < 1 || format.channelCount() > 8 || format.sampleRate() < 4000
        || format.sampleRate() > 192000 || m_sound->bytes() < format.bytesPerFrame()) {
        *error = QStringLiteral("unsupported format");
        return false;
    }
    const QAudioDevice device = m_device.isNull() ? QMediaDevices::defaultAudioOutput() : m_device;
    if (device.isNull()) {
        *error = QStringLiteral("no output device");
        return false;
    }
    QAudioFormat layout;
    layout.setSampleRate(format.sampleRate());
    layout.setChannelCount(format.channelCount());
    layout.setSampleFormat(QAudioFormat::Int16);
    m_sink = new QAudioSink(device, layout);
    ++g_sinks;
    m_output = m_sink->start();
    if (!m_output || m_sink->error() != QAudio::NoError) {
        releaseSink();
        *error = QStringLiteral("no output device");
        return false;
    }
    connect(m_sink, &QAudioSink::stateChanged, this, &PcmVoice::onStateChanged);

    const int bytesPerFrame = format.bytesPerFrame();
    const qint64 room = m_sink->bytesFree();
    const qint64 ahead = std::min<qint64>(format.bytesForDuration(kAheadUs), kMaxAheadBytes);
    if (writeSound(std::max(ahead, room)) <= 0) {
        releaseSink();
        *error = QStringLiteral("output refused the sound");
        return false;
    }
    // The output starts only once its buffer is full: a short sound is followed by silence.
    if (m_written == m_sound->bytes() && m_written < room) {
        const qint64 padding = (room - m_written) / bytesPerFrame * bytesPerFrame;
        if (padding > 0)
            m_output->write(QByteArray(padding, '\0'));
    }
    m_clock.start();

    if (m_written < m_sound->bytes()) {
        m_timer.setSingleShot(false);
        connect(&m_timer, &QTimer::timeout, this, &PcmVoice::feed);
        m_timer.start(kFeedIntervalMs);
    } else {
        scheduleEnd();
    }
    return true;
}

qint64 PcmVoice::writeSound(qint64 bytes)
{
    const int bytesPerFrame = m_sound->format.bytesPerFrame();
    bytes = std::min(bytes, m_sound->bytes() - m_written) / bytesPerFrame * bytesPerFrame;
    if (bytes <= 0)
        return 0;
    const qint64 written = m_output->write(m_sound->data.constData() + m_written, bytes);
    if (written > 0)
        m_written += written;
    return written;
}

void PcmVoice::feed()
{
    if (m_done || !m_output)
        return;
    const qint64 target = m_sound->format.bytesForDuration(m_clock.nsecsElapsed() / 1000 + kAheadUs);
    writeSound(std::min(target - m_written, kMaxAheadBytes));
    if (m_written >= m_sound->bytes()) {
        m_timer.stop();
        disconnect(&m_timer, &QTimer::timeout, this, &PcmVoice::feed);
        m_timer.setSingleShot(true);
        scheduleEnd();
    }
}

void PcmVoice::scheduleEnd()
{
    const qint64 remainingUs = m_sound->durationUs() - m_clock.nsecsElapsed() / 1000 + kEndMarginUs;
    connect(&m_timer, &QTimer::timeout, this, &PcmVoice::checkEnd, Qt::UniqueConnection);
    m_timer.start(int(std::max<qint64>(0, remainingUs / 1000)));
}

void PcmVoice::checkEnd()
{
    if (m_done || !m_sink)
        return;
    // The output may have been held up (a busy server, a late start): wait for what it reports
    // as played, as long as it makes progress.
    const qint64 processedUs = m_sink->processedUSecs();
    const qint64 missingUs = m_sound->durationUs() - processedUs;
    if (missingUs > kEndToleranceUs && processedUs > m_lastProcessedUs && ++m_endChecks < kMaxEndChecks) {
        m_lastProcessedUs = processedUs;
        m_timer.start(int(missingUs / 1000) + 20);
        return;
    }
    m_done = true;
    m_output = nullptr; // the output's device goes with stop()
    m_sink->stop();
    emit finished();
}

void PcmVoice::stop()
{
    m_done = true;
    m_timer.stop();
    m_output = nullptr;
    if (m_sink)
        m_sink->stop();
}

void PcmVoice::onStateChanged(QAudio::State state)
{
    if (m_done || !m_sink || state != QAudio::StoppedState || m_sink->error() == QAudio::NoError)
        return;
    m_done = true;
    m_timer.stop();
    m_output = nullptr;
    emit failed(QStringLiteral("output lost"));
}

void PcmVoice::releaseSink()
{
    m_timer.stop();
    if (!m_sink)
        return;
    QAudioSink *sink = std::exchange(m_sink, nullptr);
    m_output = nullptr;
    sink->disconnect(this);
    sink->stop();
    // Closed now. Counted off before the delete: the output's destructor runs the thread's
    // pending events, which may open the next output meanwhile.
    --g_sinks;
    delete sink;
}
