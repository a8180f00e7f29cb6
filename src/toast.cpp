#include "toast.h"

// Placeholder until the floating text lands.
void Toast::toast(QObject *, const QColor &) {}
