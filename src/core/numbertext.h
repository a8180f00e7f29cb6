#pragma once

#include <QString>

// How a double is shown to the user: the shortest decimal that reads back as the same value,
// with ".0" added when it has no fractional digits (1.0, 0.75, 2.0).
QString doubleText(double value);
