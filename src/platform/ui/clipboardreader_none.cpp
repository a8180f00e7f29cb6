#include "platform/ui/clipboardreader.h"

// No X11 here: the toolkit's own reader is used.
namespace clipboard::detail {
std::function<Read(qsizetype, int)> systemReader()
{
    return {};
}
} // namespace clipboard::detail
