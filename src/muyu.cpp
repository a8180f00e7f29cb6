// muyu ("wooden fish"): the wooden fish view's state, the strike and the tap counter.
#include "muyu.h"

#include "config.h"
#include "core/appconfig.h"
#include "core/audio/audio.h"
#include "core/console.h"
#include "core/navigator.h"
#include "core/outline.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/silhouetteprovider.h"
#include "platform/desktop/windowcontroller.h"
#include "RePo.h"
#include "toast.h"

#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>
#include <QAbstractAnimation>

#include <algorithm>
#include <limits>

// ---- TapCounter ----

void TapCounter::initialize()
{
    s_store = SettingsStore::instance();
    s_count = s_store->getInt(settingkeys::tapCount).valueOr(0);
}

void TapCounter::increment()
{
    // A strike in the first moments after start-up must count on from the stored value, not
    // from 0, or it would overwrite the user's count.
    if (!s_store)
        initialize();
    // The count stops at the top of its range instead of wrapping round to a negative number.
    if (s_count < std::numeric_limits<qint64>::max())
        ++s_count;
    s_store->setInt(settingkeys::tapCount, s_count);
}

QString getSelectedImageName()
{
    return SettingsStore::instance()->getString(settingkeys::selectedImageName).valueOr(settingkeys::fallback::imageName);
}

// ---- TimerExecutor ----

void TimerExecutor::start(std::function<void()> action)
{
    if (m_timer)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(kIntervalMs);
    // A coarse timer drifts towards whole seconds (a tick 100 ms early); the beat must be even.
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), std::move(action));
    m_timer->start();
}

void TimerExecutor::stop()
{
    m_timer.reset();
}

// ---- values shared by all views ----

void MuyuShared::setCurrentImageName(const QString &name)
{
    if (m_imageName == name)
        return;
    m_imageName = name;
    emit currentImageNameChanged();
}

AudioPlayer *MuyuShared::player()
{
    if (!m_player)
        m_player = createAudioPlayer(this);
    return m_player;
}

void MuyuShared::addView(WoodenFishState *view)
{
    // A running automatic strike goes on in the new view, above the one that ran it.
    bool wasRunning = false;
    for (WoodenFishState *other : std::as_const(m_views)) {
        wasRunning = wasRunning || other->autoStrikeRunning();
        other->stopOwnAutoStrike();
    }
    m_views.append(view);
    if (wasRunning)
        view->startOwnAutoStrike();
}

void MuyuShared::removeView(WoodenFishState *view)
{
    m_views.removeOne(view);
}

void MuyuShared::startAutoStrike()
{
    WoodenFishState *front = frontView();
    for (WoodenFishState *view : std::as_const(m_views))
        if (view != front)
            view->stopOwnAutoStrike();
    if (front)
        front->startOwnAutoStrike();
}

void MuyuShared::stopAutoStrike()
{
    for (WoodenFishState *view : std::as_const(m_views))
        view->stopOwnAutoStrike();
}

// ---- ShrinkAnimation ----

ShrinkAnimation::ShrinkAnimation(QObject *parent, std::function<void(double)> apply)
    : QAbstractAnimation(parent), m_apply(std::move(apply))
{
}

void ShrinkAnimation::run(double from, double to, int durationMs)
{
    stop();
    m_from = from;
    m_to = to;
    m_duration = durationMs;
    start();
}

void ShrinkAnimation::updateCurrentTime(int currentTime)
{
    const double t = m_duration > 0 ? std::min(1.0, double(currentTime) / m_duration) : 1.0;
    m_apply(m_from + (m_to - m_from) * t);
}

// ---- WoodenFishState ----

WoodenFishState::WoodenFishState(QObject *parent) : QObject(parent)
{
    // A new view starts in the colour of the last long press (black when none was stored).
    const auto storedLight = SettingsStore::instance()->getBool(settingkeys::isLight);
    m_light = storedLight.valueOr(settingkeys::fallback::light);

    m_animation = new ShrinkAnimation(this, [this](double progress) {
        // Restarting from where it is repeats the value: no new layout for that.
        if (progress == m_progress)
            return;
        m_progress = progress;
        emit scaleChanged();
    });
    connect(m_animation, &QAbstractAnimation::finished, this, [this] {
        if (!m_forward)
            return;
        // Reached the deepest point: spring back.
        m_forward = false;
        m_animation->run(1.0, 0.0, kAnimationMs);
    });
    connect(MuyuShared::instance(), &MuyuShared::currentImageNameChanged, this, &WoodenFishState::imageChanged);
    // The outline follows the picture shown; a strike never changes it.
    connect(this, &WoodenFishState::imageChanged, this, &WoodenFishState::updateOutline);
    MuyuShared::instance()->addView(this);
}

WoodenFishState::~WoodenFishState()
{
    WindowController::instance()->releasePictureOutline(this);
    m_autoStrike.stop();
    MuyuShared::instance()->removeView(this);
}

void WoodenFishState::loadSelectedImageName()
{
    SettingsStore *store = SettingsStore::instance();
    MuyuShared *shared = MuyuShared::instance();

    const auto speed = store->getDouble(settingkeys::speedMultiplier);
    const auto name = store->getString(settingkeys::selectedImageName);
    const auto path = store->getString(settingkeys::musicPath);
    shared->currentSpeed = speed.valueOr(1.0);
    shared->localSoundPath = path.valueOr(QString());
    if (name.has())
        shared->setCurrentImageName(*name.value);
    shared->setCurrentImageName(getSelectedImageName());

    TapCounter::initialize();
}

bool WoodenFishState::hasImage() const
{
    return MuyuShared::instance()->currentImageName().has_value();
}

QString WoodenFishState::imageSource() const
{
    const auto name = MuyuShared::instance()->currentImageName();
    if (!name)
        return {};
    return SilhouetteProvider::sourceFor(*name, m_light);
}

QString WoodenFishState::pictureSource() const
{
    const auto name = MuyuShared::instance()->currentImageName();
    if (!name)
        return {};
    return SilhouetteProvider::edgeSourceFor(*name, m_light, qRound(baseSize()));
}

int WoodenFishState::edgeMargin() const
{
    return SilhouetteProvider::edgeMargin(qRound(baseSize()));
}

void WoodenFishState::setInFront(bool inFront)
{
    if (inFront == m_inFront)
        return;
    m_inFront = inFront;
    emit inFrontChanged();
    updateOutline();
}

QRectF WoodenFishState::restBox() const
{
    const double side = Config::windowSide();
    const double box = baseSize();
    return QRectF((side - box) / 2, (side - box) * 0.75, box, box);
}

QRegion WoodenFishState::pictureOutline() const
{
    const QRectF area = restBox();
    const auto name = MuyuShared::instance()->currentImageName();
    const int side = qRound(area.width());
    const QImage picture = name && side > 0 ? SilhouetteProvider::render(*name, Qt::black, QSize(side, side)) : QImage();
    // No picture (loading, or a name without one): the gestures work on the whole box.
    if (picture.isNull())
        return QRegion(area.toAlignedRect());
    // Drawn fitted and centred in the box; shrunk about the point that keeps three quarters of
    // the free height above it.
    const QPoint box(qRound(area.x()), qRound(area.y()));
    const QPoint at = box + QPoint((side - picture.width()) / 2, (side - picture.height()) / 2);
    const QPointF origin = QPointF(area.width() / 2, area.height() * 0.75) - QPointF(at - box);
    const QImage mask = outline::coveringScales(outline::filledMask(picture), origin, kShrunkScale);
    return outline::regionOf(mask, at);
}

void WoodenFishState::updateOutline()
{
    WindowController *controller = WindowController::instance();
    if (m_inFront)
        controller->setPictureOutline(this, pictureOutline());
    else
        controller->releasePictureOutline(this);
}

double WoodenFishState::baseSize() const
{
    return 0.6 * Config::windowSide();
}

bool WoodenFishState::springingBack() const
{
    return !m_forward && m_animation->state() != QAbstractAnimation::Stopped;
}

void WoodenFishState::setCovered(bool covered)
{
    if (covered == m_covered)
        return;
    m_covered = covered;
    // A covered view's animation does not advance.
    if (m_animation->state() == QAbstractAnimation::Running && covered)
        m_animation->pause();
    else if (m_animation->state() == QAbstractAnimation::Paused && !covered)
        m_animation->resume();
    emit coveredChanged();
}

void WoodenFishState::primaryClick()
{
    if (m_dragging)
        return; // the press moved the window; it was not a click
    if (SettingsStore::instance()->getBool(settingkeys::isHelpme).valueOr(true)) {
        onTap();
    } else {
        // Wherever the automatic strike runs: the click must stop what the user hears.
        MuyuShared::instance()->stopAutoStrike();
        qiaoji();
    }
}

void WoodenFishState::secondaryClick()
{
    GetOnline::sendRequest();
    console::log(QStringLiteral("成功"));
    Navigator::instance()->push(QStringLiteral("MenuPage.qml"));
}

void WoodenFishState::longPress()
{
    if (m_dragging)
        return;
    m_light = !m_light;
    SettingsStore::instance()->setBool(settingkeys::isLight, m_light);
    emit lightChanged();
    emit imageChanged();
}

void WoodenFishState::pointerPressed()
{
    m_pressed = true;
    m_dragging = false;
    m_pressPos = QCursor::pos();
}

void WoodenFishState::pointerMoved()
{
    if (!m_pressed)
        return;
    if (m_dragging) {
        WindowController::instance()->dragMove();
        return;
    }
    if ((QCursor::pos() - m_pressPos).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
        return;
    m_dragging = true;
    WindowController::instance()->startDrag(m_pressPos);
}

void WoodenFishState::pointerReleased()
{
    m_pressed = false;
    if (m_dragging)
        WindowController::instance()->endDrag();
    // The click that ends this press (if any) is delivered right after; reset once it is gone.
    QTimer::singleShot(0, this, [this] { m_dragging = false; });
}

void WoodenFishState::onTap()
{
    qiaoji();
    MuyuShared::instance()->startAutoStrike();
}

void WoodenFishState::startOwnAutoStrike()
{
    m_autoStrike.start([this] { qiaoji(); });
}

void WoodenFishState::runShrink()
{
    // Forward from wherever the scale is now, in the time the remaining distance takes. Already
    // shrinking, it goes on: the same path, and quick strikes cannot hold it still by restarting
    // its clock.
    if (m_forward && m_animation->state() != QAbstractAnimation::Stopped)
        return;
    m_forward = true;
    m_animation->run(m_progress, 1.0, qMax(1, qRound(kAnimationMs * (1.0 - m_progress))));
    if (m_covered)
        m_animation->pause();
}

QString WoodenFishState::countText(qint64 count)
{
    return QString::number(count);
}

QString WoodenFishState::shortCountText(qint64 count)
{
    return QString::number(count < 100 ? count : count / 100);
}

QString WoodenFishState::colorText(bool light)
{
    // The report carries the inverse of the colour the view draws in.
    return light ? QStringLiteral("Color(0xffffffff)") : QStringLiteral("Color(0xff000000)");
}

void WoodenFishState::qiaoji()
{
    SettingsStore *store = SettingsStore::instance();
    MuyuShared *shared = MuyuShared::instance();

    const auto option = store->getString(settingkeys::selectedOption);
    const auto url = store->getString(settingkeys::musicurl);
    const auto path = store->getString(settingkeys::musicPath);
    const auto music = store->getString(settingkeys::selectmusic);
    const QString kind = option.valueOr(settingkeys::soundkind::packaged);
    shared->localSoundPath = path.valueOr(QString());

    TapCounter::increment();

    AudioPlayer *player = shared->player();
    player->stop();
    player->setPlaybackRate(shared->currentSpeed);
    if (kind == settingkeys::soundkind::packaged) {
        const QString asset = music.valueOr(settingkeys::fallback::packagedSound);
        player->playAsset(asset);
        console::log(asset);
    } else if (kind == settingkeys::soundkind::network) {
        const QString address = url.valueOr(AppConfig::get().defaultSoundUrl);
        player->playUrl(address);
        console::log(address);
    } else if (kind == settingkeys::soundkind::localFile) {
        player->playFile(shared->localSoundPath);
        console::log(shared->localSoundPath);
    } else {
        console::log(QStringLiteral("失败"));
    }
    console::log(kind);

    runShrink();
    addOverLay();

    const qint64 n = TapCounter::getTapCount();
    Masterpost::sendRequest(countText(n), shortCountText(n), colorText(m_light),
                            [](const QJsonObject &) { GetOnline::sendRequest(); });
    emit struck();
}

void WoodenFishState::addOverLay()
{
    Toast::toast(this, m_light ? QColor(Qt::black) : QColor(Qt::white), TapCounter::getTapCount());
}
