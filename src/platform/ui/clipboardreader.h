// The clipboard read off the window thread; each system's reader is clipboardreader_xcb, _win, _none.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

// Reads the clipboard's plain text without letting the program that owns the clipboard hold up
// the window. Where the system asks that owner for the text (X11, Windows), the asking is done
// on another thread, and an owner that has not answered within kAnswerMs counts as having
// given nothing; the toolkit's own reader would wait on the window thread (X11: five times 5 s).
namespace clipboard {
constexpr int kAnswerMs = 900;

enum class Outcome {
    Text,     // `text` holds it
    NoText,   // the clipboard is empty or holds no text
    NoAnswer, // its owner did not answer in time
    TooLarge, // longer than asked for
};

struct Read {
    Outcome outcome = Outcome::NoText;
    QString text;
};

// Keeps the toolkit from reading the clipboard on the window thread by itself: Qt Quick's text
// fields ask the new owner for its contents whenever the clipboard changes hands (to update
// canPaste, which no page uses), and an owner that never answers held the window for 5 s a
// question. Call once the application object exists.
void keepToolkitFromReading();

// `done` runs on the calling thread within about kAnswerMs, with at most `maxChars` UTF-16
// code units of text, unless `context` is destroyed first.
void readText(QObject *context, qsizetype maxChars, std::function<void(const Read &)> done);

namespace detail {
// The system's own reader, run on a worker thread; empty where the toolkit's reader cannot hang
// (offscreen, a native Wayland session, where the text comes through a pipe with a time-out).
std::function<Read(qsizetype maxBytes, int timeoutMs)> systemReader();
#ifdef ZANBO_HAVE_XCB
// Asks the owner of the X display's CLIPBOARD selection for its text over a connection of its
// own (tests call it with a display of their own).
Read readX11(const QByteArray &display, qsizetype maxBytes, int timeoutMs);
#endif
} // namespace detail
} // namespace clipboard
