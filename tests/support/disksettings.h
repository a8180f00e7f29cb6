#pragma once

#include "settingsstore.h"
#include "testprofile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// The settings file exactly as it is on disk right now (keys without prefix), without flushing
// the store first: shows what a waited-for write has really put there.
inline QJsonObject settingsOnDiskNow()
{
    QFile file(TestProfile::settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject values;
    const QString prefix = QLatin1String(SettingsStore::kPrefix);
    for (auto it = root.begin(); it != root.end(); ++it)
        if (it.key().startsWith(prefix))
            values.insert(it.key().mid(prefix.size()), it.value());
    return values;
}
