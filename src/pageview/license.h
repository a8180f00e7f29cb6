// license: the about page's texts.
#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The about page's texts, top to bottom: the licence, the privacy statement, the open-source
// statement and the contact text. Each block is a map with "objectName", "text", "size" (pixels)
// and "weight" (700 bold, 400 normal).
class LicenseTexts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList blocks READ blocks CONSTANT)
public:
    using QObject::QObject;
    static QVariantList blocks();
};
