#include "platform/desktop/trayitem_dbus.h"

#include "platform/desktop/tray.h"
#include "platform/desktop/windowcontroller.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMetaClassInfo>
#include <QPointer>
#include <QScreen>
#include <QVariant>

namespace {
const QString kItemPath = QStringLiteral("/StatusNotifierItem");

// One picture as the StatusNotifier interface carries it, (iiay): only its D-Bus type is used.
struct TrayImage {
    int width = 0;
    int height = 0;
    QByteArray data;
};
// A list of pictures of Qt's item, a(iiay), and its tooltip, (sa(iiay)ss), sent over D-Bus just
// as Qt sends them (Qt's types for them are its own): an empty value of the same D-Bus type when
// there is none, which is also what QtDBus writes to learn the type.
struct ItemImages {
    QVariant qtValue;
    QList<TrayImage> own; // sent instead of Qt's when there are any
};
struct ItemToolTip {
    QVariant qtValue;
};
} // namespace

Q_DECLARE_METATYPE(TrayImage)
Q_DECLARE_METATYPE(ItemImages)
Q_DECLARE_METATYPE(ItemToolTip)

namespace {
bool marshallQtValue(QDBusArgument &arg, const QVariant &value)
{
    return value.isValid() && QDBusMetaType::marshall(arg, value.metaType(), value.constData());
}

void writeNoImages(QDBusArgument &arg)
{
    arg.beginArray(QMetaType::fromType<TrayImage>());
    arg.endArray();
}
} // namespace

QDBusArgument &operator<<(QDBusArgument &arg, const TrayImage &image)
{
    arg.beginStructure();
    arg << image.width << image.height << image.data;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, TrayImage &image)
{
    arg.beginStructure();
    arg >> image.width >> image.height >> image.data;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const ItemImages &images)
{
    if (!images.own.isEmpty()) {
        arg.beginArray(QMetaType::fromType<TrayImage>());
        for (const TrayImage &image : images.own)
            arg << image;
        arg.endArray();
    } else if (!marshallQtValue(arg, images.qtValue)) {
        writeNoImages(arg);
    }
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const ItemToolTip &tip)
{
    if (!marshallQtValue(arg, tip.qtValue)) {
        arg.beginStructure();
        arg << QString();
        writeNoImages(arg);
        arg << QString() << QString();
        arg.endStructure();
    }
    return arg;
}
// Never read: the item only sends them.
const QDBusArgument &operator>>(const QDBusArgument &arg, ItemImages &) { return arg; }
const QDBusArgument &operator>>(const QDBusArgument &arg, ItemToolTip &) { return arg; }

namespace {
// The icon's pictures for a tray that draws the largest one it is sent, shrunk to its size (as
// xfce4-panel does when the icon's name is not in its theme, as for a program run where it was
// built): up to 32 pixels, where a tray's icon is on a display at scale 1, the simplified
// drawing; from 48, for a tray at scale 2, the detailed one too. One installed has its name in
// the system's theme, where a tray finds each size itself.
QList<TrayImage> trayPictures()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int largest = screen && screen->devicePixelRatio() >= 1.5 ? 64 : 32;
    const QIcon icon = WindowController::programIcon();
    QList<TrayImage> pictures;
    for (const QSize &size : icon.availableSizes()) {
        if (size.width() > largest)
            continue;
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        TrayImage picture{image.width(), image.height(), {}};
        picture.data.reserve(4 * image.width() * image.height());
        // ARGB, each pixel's bytes in network order.
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                picture.data.append(char(qAlpha(p))).append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
            }
        }
        pictures.append(picture);
    }
    return pictures;
}

// The tray item as a desktop's tray reads it over D-Bus, under the program's own name. Qt's item
// takes its Id and Title from the application name ("zanbo", which also names the settings
// folder and the window class), and those are what a tray's settings list shows. Given to Qt's
// item object, this interface takes the place of Qt's own: the names and the icon's pictures are
// the program's, all else is read through from Qt's interface, which goes on doing the work
// (menu, clicks).
class TrayItemNames : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"org.kde.StatusNotifierItem\">\n"
"    <property access=\"read\" type=\"s\" name=\"Category\"/>\n"
"    <property access=\"read\" type=\"s\" name=\"Id\"/>\n"
"    <property access=\"read\" type=\"s\" name=\"Title\"/>\n"
"    <property access=\"read\" type=\"s\" name=\"Status\"/>\n"
"    <property access=\"read\" type=\"o\" name=\"Menu\"/>\n"
"    <property access=\"read\" type=\"b\" name=\"ItemIsMenu\"/>\n"
"    <property access=\"read\" type=\"s\" name=\"IconName\"/>\n"
"    <property access=\"read\" type=\"a(iiay)\" name=\"IconPixmap\"/>\n"
"    <property access=\"read\" type=\"s\" name=\"OverlayIconName\"/>\n"
"    <property access=\"read\" type=\"a(iiay)\" name=\"OverlayIconPixmap\"/>\n"
"    <property access=\"read\" type=\"s\" name=\"AttentionIconName\"/>\n"
"    <property access=\"read\" type=\"a(iiay)\" name=\"AttentionIconPixmap\"/>\n"
"    <property access=\"read\" type=\"s\" name=\"AttentionMovieName\"/>\n"
"    <property access=\"read\" type=\"(sa(iiay)ss)\" name=\"ToolTip\"/>\n"
"    <method name=\"ProvideXdgActivationToken\">\n"
"      <arg name=\"token\" type=\"s\" direction=\"in\"/>\n"
"    </method>\n"
"    <method name=\"ContextMenu\">\n"
"      <arg direction=\"in\" type=\"i\" name=\"x\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"y\"/>\n"
"    </method>\n"
"    <method name=\"Activate\">\n"
"      <arg direction=\"in\" type=\"i\" name=\"x\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"y\"/>\n"
"    </method>\n"
"    <method name=\"SecondaryActivate\">\n"
"      <arg direction=\"in\" type=\"i\" name=\"x\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"y\"/>\n"
"    </method>\n"
"    <method name=\"Scroll\">\n"
"      <arg direction=\"in\" type=\"i\" name=\"delta\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"orientation\"/>\n"
"    </method>\n"
"    <signal name=\"NewTitle\"/>\n"
"    <signal name=\"NewIcon\"/>\n"
"    <signal name=\"NewAttentionIcon\"/>\n"
"    <signal name=\"NewOverlayIcon\"/>\n"
"    <signal name=\"NewMenu\"/>\n"
"    <signal name=\"NewToolTip\"/>\n"
"    <signal name=\"NewStatus\">\n"
"      <arg type=\"s\" name=\"status\"/>\n"
"    </signal>\n"
"  </interface>\n"
        "")
    Q_PROPERTY(QString Id READ name)
    Q_PROPERTY(QString Title READ name)
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(ItemImages IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ overlayIconName)
    Q_PROPERTY(ItemImages OverlayIconPixmap READ overlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ attentionIconName)
    Q_PROPERTY(ItemImages AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ attentionMovieName)
    Q_PROPERTY(ItemToolTip ToolTip READ toolTip)

public:
    TrayItemNames(QObject *item, QDBusAbstractAdaptor *qtInterface)
        : QDBusAbstractAdaptor(item), m_qt(qtInterface)
    {
        for (const char *signal : {SIGNAL(NewTitle()), SIGNAL(NewIcon()), SIGNAL(NewAttentionIcon()),
                                   SIGNAL(NewOverlayIcon()), SIGNAL(NewMenu()), SIGNAL(NewToolTip()),
                                   SIGNAL(NewStatus(QString))})
            connect(qtInterface, signal, this, signal);
    }

    QString name() const { return traytexts::kProgramName; }
    QString category() const { return read("Category").toString(); }
    QString status() const { return read("Status").toString(); }
    QDBusObjectPath menu() const { return read("Menu").value<QDBusObjectPath>(); }
    bool itemIsMenu() const { return read("ItemIsMenu").toBool(); }
    QString iconName() const { return read("IconName").toString(); }
    ItemImages iconPixmap() const { return {read("IconPixmap"), m_pictures}; }
    QString overlayIconName() const { return read("OverlayIconName").toString(); }
    ItemImages overlayIconPixmap() const { return {read("OverlayIconPixmap")}; }
    QString attentionIconName() const { return read("AttentionIconName").toString(); }
    ItemImages attentionIconPixmap() const { return {read("AttentionIconPixmap")}; }
    QString attentionMovieName() const { return read("AttentionMovieName").toString(); }
    ItemToolTip toolTip() const { return {read("ToolTip")}; }

public slots:
    void Activate(int x, int y) { QMetaObject::invokeMethod(m_qt, "Activate", Q_ARG(int, x), Q_ARG(int, y)); }
    void ContextMenu(int x, int y) { QMetaObject::invokeMethod(m_qt, "ContextMenu", Q_ARG(int, x), Q_ARG(int, y)); }
    void SecondaryActivate(int x, int y)
    {
        QMetaObject::invokeMethod(m_qt, "SecondaryActivate", Q_ARG(int, x), Q_ARG(int, y));
    }
    void Scroll(int delta, const QString &orientation)
    {
        QMetaObject::invokeMethod(m_qt, "Scroll", Q_ARG(int, delta), Q_ARG(QString, orientation));
    }
    void ProvideXdgActivationToken(const QString &token)
    {
        QMetaObject::invokeMethod(m_qt, "ProvideXdgActivationToken", Q_ARG(QString, token));
    }

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    QVariant read(const char *property) const { return m_qt ? m_qt->property(property) : QVariant(); }

    QPointer<QDBusAbstractAdaptor> m_qt;
    const QList<TrayImage> m_pictures = trayPictures();
};

// Qt's item: the object at /StatusNotifierItem on the connection Qt opened for it, named after
// the item's service ("org.kde.StatusNotifierItem-<pid>-<n>", n counting the icons made).
QObject *qtItem()
{
    const qint64 pid = QCoreApplication::applicationPid();
    for (int n = 1; n <= 8; ++n) {
        const QDBusConnection bus(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(pid).arg(n));
        if (!bus.isConnected())
            continue;
        if (QObject *item = bus.objectRegisteredAt(kItemPath))
            return item;
    }
    return nullptr;
}
} // namespace

namespace tray {

bool nameItem()
{
    QObject *item = qtItem();
    if (!item || item->findChild<TrayItemNames *>(QString(), Qt::FindDirectChildrenOnly))
        return item != nullptr;
    QDBusAbstractAdaptor *qtInterface = nullptr;
    for (QDBusAbstractAdaptor *adaptor : item->findChildren<QDBusAbstractAdaptor *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QMetaObject *meta = adaptor->metaObject();
        const int info = meta->indexOfClassInfo("D-Bus Interface");
        if (info >= 0 && qstrcmp(meta->classInfo(info).value(), "org.kde.StatusNotifierItem") == 0)
            qtInterface = adaptor;
    }
    if (!qtInterface)
        return false;
    qDBusRegisterMetaType<TrayImage>();
    qDBusRegisterMetaType<ItemImages>();
    qDBusRegisterMetaType<ItemToolTip>();
    // Made after Qt's, it replaces Qt's interface once Qt's D-Bus code has seen it (in the next
    // turn of the event loop, before the tray's questions about the new item come in).
    auto *names = new TrayItemNames(item, qtInterface);
    QMetaObject::invokeMethod(names, &TrayItemNames::NewTitle, Qt::QueuedConnection);
    return true;
}

} // namespace tray

#include "trayitem_dbus.moc"
