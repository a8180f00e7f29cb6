#include "core/regularfile.h"

namespace regularfile {
Result read(const QString &path, qint64 maxBytes)
{
    Result result;
    QFile file;
    result.outcome = open(file, path, &result.error);
    if (result.outcome != Outcome::Read)
        return result;
    // One byte more than the bound tells a file of exactly the bound from a longer one.
    result.data = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        result.outcome = Outcome::Unreadable;
        result.error = file.errorString();
        result.data.clear();
    } else if (result.data.size() > maxBytes) {
        result.outcome = Outcome::TooLarge;
        result.data.truncate(maxBytes);
    }
    return result;
}
} // namespace regularfile
