#pragma once

#include <QColor>

class QObject;

// The floating text shown by every strike, in the overlay layer above all pages.
class Toast
{
public:
    static void toast(QObject *view, const QColor &color);
};
