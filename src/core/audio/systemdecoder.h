#pragma once

#include "core/audio/pcmsound.h"

#include <QObject>
#include <QString>

// The system's own media decoder, for what libmpg123 does not read (WAV, AAC, Ogg, ..., and MP3s
// that give it no sound): the media framework's decoder on Linux, Media Foundation on Windows.
// One decode of one source, never blocking the calling thread; done() comes once, from the
// event loop, and not at all once the decoder has been deleted.
class SystemDecoder : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Resource, File, Bytes };

    SystemDecoder(qint64 maxPcmBytes, int timeoutMs, QObject *parent = nullptr);
    ~SystemDecoder() override;

    // `location` names a packaged resource (":/assets/...") or a local file; `bytes` is a
    // downloaded sound.
    void start(Kind kind, const QString &location, const QByteArray &bytes);

    // Decoders running in the process.
    static int live();

signals:
    // The sound (cut at the limit when longer), or null and the reason.
    void done(PcmSoundPtr sound, const QString &error);

private:
    struct Private;
    Private *d;
};
