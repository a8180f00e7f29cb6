#include "platform/ui/clipboardreader.h"

#include <windows.h>

#include <cwchar>

namespace clipboard::detail {
namespace {
// Here the owner is asked to render text it only promised: a hung owner holds up this thread.
Read readWindows(qsizetype maxBytes, int timeoutMs)
{
    // Another program may have the clipboard open for a moment.
    const ULONGLONG until = GetTickCount64() + ULONGLONG(timeoutMs);
    while (!OpenClipboard(nullptr)) {
        if (GetTickCount64() >= until)
            return {Outcome::NoAnswer, {}};
        Sleep(20);
    }
    Read read{Outcome::NoText, {}};
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *text = static_cast<const wchar_t *>(GlobalLock(data))) {
            const size_t length = wcsnlen(text, GlobalSize(data) / sizeof(wchar_t));
            if (qsizetype(length) > maxBytes)
                read = {Outcome::TooLarge, {}};
            else
                read = {Outcome::Text, QString::fromWCharArray(text, qsizetype(length))};
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return read;
}
} // namespace

std::function<Read(qsizetype, int)> systemReader()
{
    return readWindows;
}
} // namespace clipboard::detail
