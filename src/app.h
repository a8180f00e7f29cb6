#pragma once

// The program's start-up and its root object: what main() runs, and the one owner of every
// process-wide object.
#include <QString>

#include <memory>

class QQmlEngine;
class Config;
class MuyuShared;
class Navigator;
class Notices;
class PcmLoader;
class SettingsStore;
class ToastItemPool;
class ToastOverlay;
class WindowController;
class mytextClass;

// The composition root: makes, owns and deletes the objects that the whole program shares (the
// settings store, the page stack, the notices, the window controller, the floating texts, the
// values every wooden fish view shares, the decoded sounds), and makes each of them the one that
// `X::instance()` and QML's singletons give. One lives for the program's run; a test makes a
// fresh one for a fresh state. The settings store is made when first asked for, so that its file
// is read only once the single-instance guard has let this copy run.
class AppRoot
{
public:
    // `settingsPath`: the settings file (empty: SettingsStore::defaultFilePath()).
    explicit AppRoot(const QString &settingsPath = {});
    ~AppRoot();
    AppRoot(const AppRoot &) = delete;
    AppRoot &operator=(const AppRoot &) = delete;

private:
    QString m_settingsPath;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<WindowController> m_window;
    std::unique_ptr<Navigator> m_navigator;
    std::unique_ptr<Notices> m_notices;
    std::unique_ptr<PcmLoader> m_sounds;
    std::unique_ptr<ToastOverlay> m_overlay;
    std::unique_ptr<ToastItemPool> m_textItems;
    std::unique_ptr<mytextClass> m_textSource;
    std::unique_ptr<MuyuShared> m_fishShared;
};

// Prepares the toolkit: names that decide the settings folder, the software renderer, the
// light Material style. Call before creating the application object.
void prepareToolkit();
// Registers what the QML pages need from C++ (the silhouette pictures, Qt's own texts in Chinese).
void prepareEngine(QQmlEngine &engine);
// The whole program: start-up sequence, then the event loop. Returns the exit code.
int runZanbo(int argc, char *argv[]);
