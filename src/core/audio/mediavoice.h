#pragma once

#include "core/audio/pcmsound.h"

#include <QObject>
#include <QString>

// One sounding of one decoded sound on a fresh output of the media framework, for where the
// system's sound service is not used (no PulseAudio, or ZANBO_AUDIO_OUTPUT=qt). Linux:
// platform/audio/mediavoice_qt.cpp (Qt Multimedia); Windows always has its WASAPI stream and
// builds mediavoice_none.cpp.
class MediaVoice : public QObject
{
    Q_OBJECT
public:
    // A voice for `sound` on the default output, not yet started; null, with the reason, when
    // there is no output to play on. Connect to it, then startLater().
    static MediaVoice *create(const PcmSoundPtr &sound, QString *error);
    // Asks the media framework for its outputs ahead of the first sound.
    static void warmUp();
    // Outputs open in the process.
    static int liveSinks();

    // Opens the output on the audio thread: started() or failed() follows, then finished().
    virtual void startLater() = 0;
    // Ends the voice from any thread, without a signal. Don't touch it afterwards.
    virtual void release() = 0;

signals:
    // The output is open and has the first samples.
    void started();
    // The whole sound has been played.
    void finished();
    // The output went away while playing, or would not open.
    void failed(const QString &reason);

protected:
    using QObject::QObject;
};
