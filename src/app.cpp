#include "app.h"

#include "config.h"
#include "core/audio/audioengine.h"
#include "core/audio/pcmloader.h"
#include "core/fetchedpictures.h"
#include "core/http.h"
#include "core/navigator.h"
#include "core/notices.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/silhouetteprovider.h"
#include "core/trace.h"
#include "muyu.h"
#include "platform/desktop/session.h"
#include "platform/desktop/tray.h"
#include "platform/desktop/windowcontroller.h"
#include "platform/ui/clipboardreader.h"
#include "RePo.h"
#include "toast.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QNetworkAccessManager>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlNetworkAccessManagerFactory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
// The root keeps `object` and makes it the one that T::instance() gives.
template <typename T>
void own(std::unique_ptr<T> &slot, T *object)
{
    slot.reset(object);
    T::install(object);
}
} // namespace

AppRoot::AppRoot(const QString &settingsPath)
    : m_settingsPath(settingsPath.isEmpty() ? SettingsStore::defaultFilePath() : settingsPath)
{
    SettingsStore::makeOnFirstUse([this] { own(m_store, new SettingsStore(m_settingsPath)); });
    own(m_config, new Config);
    own(m_window, new WindowController);
    own(m_navigator, new Navigator);
    own(m_notices, new Notices);
    own(m_sounds, new PcmLoader);
    own(m_overlay, new ToastOverlay);
    own(m_textItems, new ToastItemPool); // follows the overlay from its start
    own(m_textSource, new mytextClass);
    own(m_fishShared, new MuyuShared);
}

AppRoot::~AppRoot()
{
    // The shared values hold the strike's player, which may still hold decoded sounds: it goes
    // before them. The store goes last, writing what is not on disk yet.
    m_fishShared.reset();
    m_textSource.reset();
    m_textItems.reset();
    m_overlay.reset();
    m_sounds.reset();
    m_notices.reset();
    m_navigator.reset();
    m_window.reset();
    m_config.reset();
    SettingsStore::makeOnFirstUse({});
    m_store.reset();
}

namespace {
QQuickWindow *g_window = nullptr;

// The resources a long run must not pile up, for the benchmark.
void traceCounters()
{
    trace::line(QStringLiteral("counters strikes=%1 players=%2 sinks=%3 decoders=%4 downloads=%5 "
                               "replies=%6 repliesTotal=%7 texts=%8 textTimers=%9 textItems=%10 items=%11 heapInUse=%12 "
                               "frames=%13")
                    .arg(TapCounter::getTapCount())
                    .arg(PcmAudioPlayer::livePlayers())
                    .arg(PcmAudioPlayer::liveSinks())
                    .arg(PcmAudioPlayer::liveDecoders())
                    .arg(PcmAudioPlayer::liveDownloads())
                    .arg(http::liveReplies())
                    .arg(http::totalReplies())
                    .arg(ToastOverlay::instance()->count())
                    .arg(ToastOverlay::instance()->runningTimers())
                    .arg(ToastItemPool::instance()->items())
                    .arg(trace::liveItems(g_window))
                    .arg(trace::heapInUse())
                    .arg(trace::framesShown()));
}

// Runs `action` once the window is on screen: work that must not hold up the first frame (the
// strike's sound decoded so the first click is heard at once, the tray icon).
void afterFirstFrame(QQuickWindow *window, std::function<void()> action)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto once = [connection, action] {
        if (!*connection)
            return;
        QObject::disconnect(*connection);
        *connection = {};
        action();
    };
    // frameSwapped may come from the render thread: queued, so the action runs on this one.
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, once, Qt::QueuedConnection);
    // A window that is never drawn (minimised at once) still gets it.
    QTimer::singleShot(2000, window, once);
}

#ifdef Q_OS_UNIX
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const char c = char(sig);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM / SIGINT end the event loop normally, so the settings store is flushed. While tracing,
// SIGUSR1 writes the counters.
void handleSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char c = 0;
        if (::read(g_signalPipe[0], &c, 1) == 1 && c == SIGUSR1)
            traceCounters();
        else
            QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (trace::enabled())
        sigaction(SIGUSR1, &sa, nullptr);
}

// The soft limit on open descriptors up to the hard one, as servers do: the requests in flight
// are bounded (http.h), and what is left must never fail a settings write.
void raiseDescriptorLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
#endif
} // namespace

void prepareToolkit()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zanbo"));
    QCoreApplication::setApplicationName(QStringLiteral("zanbo"));
    // A 162-pixel window needs no GPU; the software scene graph halves the memory.
    const QByteArray backend = qgetenv("QT_QUICK_BACKEND");
    if (backend.isEmpty() || backend == "software")
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow::setDefaultAlphaBuffer(true);
    // Light theme only: the system's dark mode changes nothing.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Light");
}

namespace {
// Sends the Material style's shadow effect to FlatElevation.qml under the software renderer.
class SoftwareStyleInterceptor : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile && url.path().endsWith(QLatin1String("/Controls/Material/impl/ElevationEffect.qml")))
            return QUrl(QStringLiteral("qrc:/Zanbo/platform/ui/FlatElevation.qml"));
        return url;
    }
};
// Pictures that QML loads from the network get the same transfer time-out as every other
// request, so a silent server cannot leave a picture loading (and its fallback unused) forever.
class TimedNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override
    {
        auto *manager = new QNetworkAccessManager(parent);
        manager->setTransferTimeout(http::kTransferTimeoutMs);
        return manager;
    }
};
} // namespace

namespace {
// Two labels of the built-in file dialog that Qt's Chinese translation lacks in this version.
class DialogTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "FileDialog") == 0) {
            if (qstrcmp(source, "Filter") == 0)
                return QStringLiteral("筛选");
            if (qstrcmp(source, "File name") == 0)
                return QStringLiteral("文件名");
        }
        return {};
    }
    bool isEmpty() const override { return false; }
};
} // namespace

static void loadToolkitTranslations()
{
    // Qt's own texts (the built-in file dialog's buttons and labels) in the program's language,
    // whatever the system's; without Qt's translation files they stay English.
    static bool done = false;
    if (done || !QCoreApplication::instance())
        return;
    done = true;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *name : {"qtbase_zh_CN", "qtdeclarative_zh_CN"}) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLatin1String(name), dir))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    QCoreApplication::installTranslator(new DialogTexts(QCoreApplication::instance()));
}

void prepareEngine(QQmlEngine &engine)
{
    static TimedNetworkFactory networkFactory;
    engine.setNetworkAccessManagerFactory(&networkFactory);
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software")) {
        static SoftwareStyleInterceptor interceptor;
        engine.addUrlInterceptor(&interceptor);
    }
    // The module lives at qrc:/Zanbo; without this, pages in subfolders that import Zanbo see
    // its C++ types but not its QML components (ListRow, BackRow, ...).
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("silhouette"), new SilhouetteProvider);
    engine.addImageProvider(QStringLiteral("fetched"), new FetchedPictures);
    clipboard::keepToolkitFromReading();
    loadToolkitTranslations();
}

int runZanbo(int argc, char *argv[])
{
    session::choosePlatform();
    prepareToolkit();
    QGuiApplication app(argc, argv);
    // Ties the window to the installed launcher entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.zanbo.Zanbo"));
#ifdef Q_OS_UNIX
    raiseDescriptorLimit();
    handleSignals(app);
#endif
    // At the end of a Windows session the process is ended right after this signal, before
    // exec() returns: the settings are written here too.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { SettingsStore::instance()->flush(); });

    AppRoot root;
    if (!Config::initWindow(QCoreApplication::arguments()))
        return 0; // another instance runs and has been brought to the front

    TapCounter::initialize();

    QQmlApplicationEngine engine;
    prepareEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Zanbo/MyApp.qml")));
    auto *window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    g_window = window;
    trace::watchFirstFrame(window);
    WindowController::instance()->attach(window);
    const QString sound = SettingsStore::instance()->getString(settingkeys::selectmusic)
                              .valueOr(settingkeys::fallback::packagedSound);
    afterFirstFrame(window, [sound] { PcmAudioPlayer::preloadAsset(sound); });

    Getadd::sendRequest();
    afterFirstFrame(window, [&engine] { tray::start(&engine); });

    const int code = app.exec();
    SettingsStore::instance()->flush();
    return code;
}
