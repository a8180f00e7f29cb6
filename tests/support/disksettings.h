#pragma once

#include "testprofile.h"

#include <QJsonObject>

// The settings file exactly as it is on disk right now (keys without prefix), without flushing
// the store first: shows what a waited-for write has really put there.
inline QJsonObject settingsOnDiskNow()
{
    return TestProfile::readSettingsFileAsIs();
}
