#pragma once

#include <QString>

#include <optional>

class SettingsStore;

// The stored picture name, read through a kept store handle.
class SelectedImageName
{
public:
    static void init();
    // "selectedImageName", or no value when it is missing (or before init).
    static std::optional<QString> value();
    static void reset() { s_store = nullptr; }

private:
    static inline SettingsStore *s_store = nullptr;
};
