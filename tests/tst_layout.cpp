#include "appharness.h"
#include "core/appconfig.h"
#include "loopbackserver.h"
#include "testprofile.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlProperty>
#include <QSGTexture>
#include <QSGTextureProvider>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <functional>

// Every page at the window's sizes from 80 to 400 pixels, scrolled through from top to bottom: no
// visible text outside its row, its control or the window (unless elided), no two texts or
// controls on top of each other, nothing under a scroll bar; and against the same page at the
// reference side (162), nothing cut that is whole there, and below it the same texts in view at
// every step of the scroll. The test runs at the device pixel ratio the environment gives
// (QT_SCALE_FACTOR: CTest runs it at 1, 1.5 and 2). ZANBO_LAYOUT_SHOTS=<folder> also saves each
// step as a 3x picture for looking; ZANBO_LAYOUT_ONLY=<page> and ZANBO_LAYOUT_SIDES=<a,b,...>
// keep to some pages and sides.
namespace {

// Matches by C++ class name through the whole inheritance chain, so a type derived in QML from
// Text still counts as QQuickText. The names are Qt's internal ones, which spares the test Qt's
// private headers.
bool isA(const QQuickItem *item, const char *cls) { return item->inherits(cls); }

// An empty text counts as no text at all. A TextField derives from QQuickTextInput, so it is a
// text while it has content; empty, it falls through to isControl() in walk().
bool isText(const QQuickItem *item)
{
    if (!isA(item, "QQuickText") && !isA(item, "QQuickTextInput"))
        return false;
    return !item->property("text").toString().isEmpty();
}

bool isRow(const QQuickItem *item) { return isA(item, "QQuickItemDelegate"); }

// Something a person reads or operates inside a row: texts, pictures, controls that are not rows.
bool isControl(const QQuickItem *item)
{
    // Rows have to be refused first: an ItemDelegate is itself an AbstractButton, and would
    // otherwise pass the test below and be judged as a control lying inside or over other things.
    if (isRow(item) || isA(item, "QQuickScrollBar") || isA(item, "QQuickScrollIndicator"))
        return false;
    return isA(item, "QQuickAbstractButton") || isA(item, "QQuickSlider") || isA(item, "QQuickTextField");
}

bool isPicture(const QQuickItem *item)
{
    // An image without a size takes no room on the page, so it cannot collide with anything.
    return isA(item, "QQuickImage") && item->width() > 0 && item->height() > 0;
}

bool isAncestor(const QQuickItem *maybeAncestor, const QQuickItem *item)
{
    // The search starts at the parent, so an item is not its own ancestor, and a null item gives
    // false.
    for (const QQuickItem *p = item ? item->parentItem() : nullptr; p; p = p->parentItem())
        if (p == maybeAncestor)
            return true;
    return false;
}

// Returns the closest ancestor for which pred holds, or null at the top of the tree. The item
// itself is not tested, so a text field asked for its control finds one around it, not itself.
template<typename Pred>
QQuickItem *nearestAncestor(QQuickItem *item, Pred pred)
{
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem())
        if (pred(p))
            return p;
    return nullptr;
}

// Takes a rectangle in the item's own coordinates. Texts pass their bounding rectangle here,
// because what they draw can be larger or smaller than width by height.
QRectF sceneRect(const QQuickItem *item, const QRectF &local)
{
    return item->mapRectToScene(local);
}
QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// What a person sees of an item: its place, clipped by every clipping ancestor.
struct Seen {
    QQuickItem *item = nullptr;
    QRectF painted;   // where it draws (texts: the laid-out text)
    QRectF clipped;   // the part left by clipping ancestors
    // Decides which checks apply: a piece that is partly clipped is left out of the row and
    // control checks but still takes part in the overlap checks with its clipped part.
    bool whole = true; // nothing of it clipped away
};

// The slack forgives rounding at fractional positions: with an outer right edge of 162, an inner
// one of 162.4 still fits and one of 162.6 does not.
bool contains(const QRectF &outer, const QRectF &inner, qreal slack = 0.5)
{
    return inner.left() >= outer.left() - slack && inner.top() >= outer.top() - slack
        && inner.right() <= outer.right() + slack && inner.bottom() <= outer.bottom() + slack;
}

bool overlaps(const QRectF &a, const QRectF &b, qreal slack = 1.0)
{
    const QRectF i = a.intersected(b);
    // Both sides of the shared area must exceed the slack, so neighbours that touch or share a one
    // pixel edge do not overlap. Rectangles that are apart intersect in an empty one and give
    // false.
    return i.width() > slack && i.height() > slack;
}

QString describe(const QQuickItem *item)
{
    QString s = QString::fromLatin1(item->metaObject()->className()).section(QLatin1Char('_'), 0, 0);
    if (!item->objectName().isEmpty())
        s += QLatin1Char('#') + item->objectName();
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        s += QStringLiteral(" \"%1\"").arg(text.left(24));
    else if (!item->property("name").toString().isEmpty())
        s += QStringLiteral(" [%1]").arg(item->property("name").toString());
    else if (const QUrl source = item->property("source").toUrl(); source.isValid())
        s += QStringLiteral(" <%1>").arg(source.fileName());
    return s;
}

QString rectText(const QRectF &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x(), 0, 'f', 1).arg(r.y(), 0, 'f', 1).arg(r.width(), 0, 'f', 1).arg(r.height(), 0, 'f', 1);
}

// Where a text draws: its laid-out box, or one box per line for a text broken by its own line
// breaks (a centred two-line text is narrow where its short line is).
QList<QRectF> textLines(QQuickItem *item)
{
    const QRectF painted = sceneRect(item, item->boundingRect());
    const QStringList lines = item->property("text").toString().split(QLatin1Char('\n'));
    const int wrap = item->property("wrapMode").toInt();
    if (lines.size() < 2 || wrap != 0 || !item->inherits("QQuickText"))
        return {painted};
    // Measured in the text's own lengths, which a scaled page makes other than the window's.
    const QRectF local = item->boundingRect();
    const QFontMetricsF metrics(item->property("font").value<QFont>());
    const qreal lineHeight = local.height() / lines.size();
    const int align = item->property("horizontalAlignment").toInt();
    QList<QRectF> out;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const qreal w = metrics.horizontalAdvance(line);
        const qreal x = align == Qt::AlignHCenter ? local.center().x() - w / 2
                      : align == Qt::AlignRight ? local.right() - w : local.left();
        // Spaces at either end draw nothing.
        qsizetype lead = 0;
        while (lead < line.size() && line.at(lead).isSpace())
            ++lead;
        const qreal start = metrics.horizontalAdvance(line.left(lead));
        const qreal end = metrics.horizontalAdvance(line.trimmed().isEmpty() ? QString() : line.left(line.size() - (line.size() - line.trimmed().size() - lead)));
        out << sceneRect(item, QRectF(x + start, local.top() + i * lineHeight, qMax<qreal>(0, end - start), lineHeight));
    }
    return out;
}

class Walker
{
public:
    explicit Walker(QQuickWindow *window) : m_window(window) {}

    QList<Seen> texts, controls, pictures, rows, bars;
    // Texts without width are kept apart as plain items, since their empty rectangles would never
    // get into the texts list.
    QList<QQuickItem *> squeezed;

    // Texts wholly in view, and texts in view that end in "…" (cut by elision).
    QSet<QString> whole() const
    {
        QSet<QString> out;
        for (const Seen &t : texts)
            if (t.whole)
                out << describe(t.item);
            else if (qEnvironmentVariableIsSet("ZANBO_LAYOUT_DEBUG"))
                qWarning() << describe(t.item) << t.painted << t.clipped;
        return out;
    }
    QSet<QString> elided() const
    {
        QSet<QString> out;
        for (const Seen &t : texts)
            if (t.item->property("truncated").toBool())
                out << describe(t.item);
        return out;
    }

    // Goes down the tree depth first. clip and opacity are passed by value, so what an item does
    // to them reaches its descendants and not its siblings.
    void walk(QQuickItem *item, QRectF clip, qreal opacity)
    {
        if (!item->isVisible())
            return;
        // Opacity multiplies down the tree as it does on screen: 0.2 inside 0.2 gives 0.04, which
        // is under the limit, so that branch is treated as not visible.
        opacity *= item->opacity();
        if (opacity < 0.05)
            return;
        const QString name = item->objectName();
        // The floating texts and the notices float over every page by design.
        if (name == QLatin1String("overlayLayer") || name == QLatin1String("noticeHost"))
            return;
        const QRectF whole = sceneRect(item);
        // The item is measured against the clip of its ancestors, before its own clip is applied
        // further down, because clipping in Qt Quick acts on the children.
        Seen seen{item, whole, whole.intersected(clip), contains(clip, whole)};
        if (isText(item)) {
            // A text left no width draws nothing, which no other check would see.
            if (item->width() < 1 && clip.contains(whole.topLeft()))
                squeezed << item;
            // Each line is stored on its own, so the empty space beside a short centred line
            // cannot be reported as an overlap.
            for (const QRectF &line : textLines(item)) {
                seen.painted = line;
                seen.clipped = seen.painted.intersected(clip);
                seen.whole = contains(clip, seen.painted);
                if (!seen.clipped.isEmpty())
                    texts << seen;
            }
        } else if (isControl(item)) {
            if (!seen.clipped.isEmpty())
                controls << seen;
        } else if (isPicture(item)) {
            if (!seen.clipped.isEmpty())
                pictures << seen;
        } else if (isRow(item)) {
            if (!seen.clipped.isEmpty())
                rows << seen;
        } else if (isA(item, "QQuickScrollBar") || isA(item, "QQuickScrollIndicator")) {
            // A size of 1 means that all the content fits and the bar has nothing to scroll, so
            // only bars with a smaller size are collected.
            if (item->property("size").toReal() < 1.0 && item->width() > 0)
                bars << seen;
            // The parts of a bar are not walked, as they belong to the bar and are not content of
            // the page.
            return;
        }
        // From here on clip is the one for the children. Once it is empty nothing below can be
        // seen, and the whole branch is skipped.
        if (item->clip())
            clip = clip.intersected(whole);
        if (clip.isEmpty())
            return;
        for (QQuickItem *child : item->childItems())
            walk(child, clip, opacity);
    }

    QStringList problems() const
    {
        QStringList out;
        const QRectF window(0, 0, m_window->width(), m_window->height());
        for (QQuickItem *t : squeezed)
            out << QStringLiteral("text squeezed to nothing: %1").arg(describe(t));
        for (const Seen &t : texts) {
            // A text cut by scrolling is the list's business; judge only those wholly in view.
            // An elided text is judged by what it draws, which ends in its "…".
            if (!t.whole)
                continue;
            const QRectF box = t.painted;
            // An elided text keeps enough of itself to be read: two characters at least.
            const QFont font = t.item->property("font").value<QFont>();
            const qreal natural = QFontMetricsF(font).horizontalAdvance(t.item->property("text").toString());
            if (t.item->width() + 0.5 < qMin(natural, 2.0 * font.pixelSize()))
                out << QStringLiteral("text squeezed to nothing: %1 (%2 of %3 px)").arg(describe(t.item)).arg(t.item->width()).arg(natural);
            if (!contains(window, box))
                out << QStringLiteral("text outside the window: %1 %2").arg(describe(t.item), rectText(box));
            if (QQuickItem *row = nearestAncestor(t.item, isRow); row && !contains(sceneRect(row), box))
                out << QStringLiteral("text outside its row: %1 %2 in %3 %4").arg(describe(t.item), rectText(box), describe(row), rectText(sceneRect(row)));
            if (QQuickItem *c = nearestAncestor(t.item, isControl); c && !contains(sceneRect(c), box))
                out << QStringLiteral("text outside its control: %1 %2 in %3 %4").arg(describe(t.item), rectText(box), describe(c), rectText(sceneRect(c)));
        }

        for (const Seen &c : controls + pictures) {
            if (!c.whole)
                continue;
            if (!contains(window, c.painted))
                out << QStringLiteral("outside the window: %1 %2").arg(describe(c.item), rectText(c.painted));
            if (QQuickItem *row = nearestAncestor(c.item, isRow); row && !contains(sceneRect(row), c.painted))
                out << QStringLiteral("outside its row: %1 %2 in %3 %4").arg(describe(c.item), rectText(c.painted), describe(row), rectText(sceneRect(row)));
        }

        // On a row without a subtitle the right-hand text stands on the title's baseline.
        for (const Seen &r : rows) {
            QQuickItem *title = AppHarness::findIn(r.item, QStringLiteral("rowTitle"));
            QQuickItem *trailing = AppHarness::findIn(r.item, QStringLiteral("rowTrailingText"));
            if (!r.whole || !title || !trailing || !trailing->isVisible() || !r.item->property("subtitle").toString().isEmpty()
                || title->property("lineCount").toInt() != 1 || trailing->property("lineCount").toInt() != 1)
                continue;
            const qreal a = title->mapToScene(QPointF(0, title->baselineOffset())).y();
            const qreal b = trailing->mapToScene(QPointF(0, trailing->baselineOffset())).y();
            if (qAbs(a - b) > 0.5)
                out << QStringLiteral("off the title's line: %1 stands at %2, its title at %3")
                           .arg(describe(trailing)).arg(b, 0, 'f', 1).arg(a, 0, 'f', 1);
        }

        // A text field's own drawing (its frame, its underline) stays inside the field, clear of
        // what lies beneath it.
        for (const Seen &c : texts + controls) {
            auto *background = c.item->inherits("QQuickTextField") ? c.item->property("background").value<QQuickItem *>() : nullptr;
            if (c.whole && background && background->isVisible() && !contains(sceneRect(c.item), sceneRect(background)))
                out << QStringLiteral("drawn outside its field: the background of %1 %2 in %3")
                           .arg(describe(c.item), rectText(sceneRect(background)), rectText(sceneRect(c.item)));
        }

        // Every picture (the icons too) is drawn from at least as many pixels as it covers on the
        // screen, so it is as sharp as the text beside it at any display scale.
        const qreal ratio = m_window->effectiveDevicePixelRatio();
        for (const Seen &p : pictures) {
            QSGTextureProvider *provider = p.whole && p.item->isTextureProvider() ? p.item->textureProvider() : nullptr;
            QSGTexture *texture = provider ? provider->texture() : nullptr;
            if (!texture || p.item->width() <= 0)
                continue; // nothing loaded (a picture from the network that failed)
            const qreal toScreen = p.painted.width() / p.item->width() * ratio;
            const QSizeF shown(p.item->property("paintedWidth").toReal() * toScreen, p.item->property("paintedHeight").toReal() * toScreen);
            const QSize pixels = texture->textureSize();
            if (pixels.width() + 1 < shown.width() || pixels.height() + 1 < shown.height())
                out << QStringLiteral("blurred: %1 drawn from %2x%3 pixels onto %4x%5")
                           .arg(describe(p.item)).arg(pixels.width()).arg(pixels.height())
                           .arg(shown.width(), 0, 'f', 1).arg(shown.height(), 0, 'f', 1);
        }

        // Nothing a person reads or operates lies on top of another one.
        const QList<Seen> all = texts + controls + pictures;
        for (int i = 0; i < all.size(); ++i) {
            for (int j = i + 1; j < all.size(); ++j) {
                const Seen &a = all[i];
                const Seen &b = all[j];
                if (isAncestor(a.item, b.item) || isAncestor(b.item, a.item))
                    continue;
                // Parts of one control (a button's label and its icon) share its box.
                if (QQuickItem *ca = nearestAncestor(a.item, isControl); ca && ca == nearestAncestor(b.item, isControl))
                    continue;
                if (overlaps(a.clipped, b.clipped))
                    out << QStringLiteral("overlap: %1 %2 and %3 %4").arg(describe(a.item), rectText(a.clipped), describe(b.item), rectText(b.clipped));
            }
        }

        // A scroll bar never lies over content: it would hide it and take its clicks. Pictures as
        // wide as the page (the sponsor page's codes) cannot keep clear; the bar crosses their
        // white margin.
        for (const Seen &bar : bars)
            for (const Seen &s : all)
                if (overlaps(bar.clipped, s.clipped, 0.0) && !(isPicture(s.item) && s.painted.width() >= m_window->width() - 1))
                    out << QStringLiteral("under the scroll bar: %1 %2 (bar %3)").arg(describe(s.item), rectText(s.clipped), rectText(bar.clipped));
        return out;
    }

private:
    QQuickWindow *m_window;
};

// Finds the visible lists that have something to scroll, parents before the lists inside them. The
// half pixel keeps out those whose content is only larger by rounding. A null root gives an empty
// list.
QList<QQuickItem *> flickablesIn(QQuickItem *root)
{
    QList<QQuickItem *> out;
    if (!root || !root->isVisible())
        return out;
    if (isA(root, "QQuickFlickable") && root->property("contentHeight").toReal() > root->height() + 0.5)
        out << root;
    for (QQuickItem *child : root->childItems())
        out << flickablesIn(child);
    return out;
}

// Describes how to bring one page into the state to be measured. The name is part of the row's tag
// and is what ZANBO_LAYOUT_ONLY is compared with. prepare is called without a test for emptiness,
// so each case must supply a function.
struct PageCase {
    QString name;
    QString qml;
    QVariantMap properties;
    // Runs after the page is shown: opens sections, sheets, presses controls.
    std::function<void(AppHarness &, QQuickItem *)> prepare;
};

// Both long texts have 20 characters, so describe(), which cuts at 24, shows them whole. The
// doubled ones in the word list are cut.
const QString kLongChinese = QStringLiteral("一二三四五六七八九十一二三四五六七八九十");
const QString kLongLatin = QStringLiteral("ABCDEFGHIJKLMNOPQRST");

// Fills the settings with long or unusual values to put the pages under the most strain for space,
// such as a negative count of 13 digits and a long path. The flag only chooses the script of the
// custom text; the rest is the same for both.
QJsonObject fullStore(bool chinese)
{
    // The 15 words become one compact JSON string under "list", not a nested array. They are
    // enough to mix short entries with two of 40 characters.
    QJsonArray words;
    for (const QString &w : {QStringLiteral("平安"), QStringLiteral("好运"), QStringLiteral("abc"),
                             kLongChinese + kLongChinese, kLongLatin + kLongLatin})
        words.append(w);
    for (int i = 0; i < 10; ++i)
        words.append(QStringLiteral("词%1").arg(i));
    return QJsonObject{
        {"tapCount", QJsonValue(qint64(-9876543210123LL))},
        {"autoText", chinese ? kLongChinese : kLongLatin},
        {"selectedImageName", "xiaochou"},
        {"selectedOption", "localmusic"},
        {"selectmusic", "audio/jiaochuan.mp3"},
        {"musicPath", "/home/someone/音乐/一个很长很长的文件夹名字/木鱼的声音-最终版本-2026.mp3"},
        {"musicurl", "http://sounds.example.org/a/very/long/path/to/the/sound/file/knock.mp3"},
        {"speedMultiplier", 1.75},
        {"isHelpme", false},
        {"isLight", true},
        {"_isSoundOno", false},
        {"switchValue", true},
        {"list", QString::fromUtf8(QJsonDocument(words).toJson(QJsonDocument::Compact))},
    };
}

// Builds the answer for version.json. The short form has the same keys as the long one, so the two
// differ only in how much room the values need.
QByteArray versionDocument(bool longTexts)
{
    const QString l = longTexts ? kLongChinese : QString();
    QJsonObject doc{
        {"appName", "Zanbo" + l},
        {"version", "2.0.1" + (longTexts ? QStringLiteral("-beta.20261216.1234567") : QString())},
        {"packageName", "zanbo.desktop" + l},
        {"buildNumber", "42" + (longTexts ? QStringLiteral("1234567890123") : QString())},
        {"buildSignature", "2026-12-16" + l},
        {"installerStore", "github" + l},
        {"appbuild", "日志" + l},
        {"newlog", "修复" + l},
        {"download", longTexts ? "http://a-very-long-host-name-for-downloads.zanbo.example/x" : "http://zanbo.example/d"},
    };
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

// Opens the sections in turn, looking each header up just before its click. A header that is not
// found is passed over.
void expandAll(AppHarness &app, QQuickItem *page)
{
    for (const char *section : {"textSectionHeader", "soundSectionHeader", "helpMeSectionHeader"}) {
        if (QQuickItem *header = app.find(QLatin1String(section), page))
            app.click(header);
    }
}

QList<PageCase> pageCases()
{
    auto none = [](AppHarness &, QQuickItem *) {};
    return {
        {"menu", "MenuPage.qml", {}, expandAll},
        {"text", "textPage.qml", {{"initialText", kLongChinese}}, none},
        {"speed", "models/SpeedSettingPage.qml", {}, none},
        {"speedDragging", "models/SpeedSettingPage.qml", {},
         [](AppHarness &app, QQuickItem *page) {
             // Holds the handle down: the value label shows while the slider is pressed.
             QQuickItem *slider = app.find(QStringLiteral("speedSlider"), page);
             QQuickItem *handle = slider->property("handle").value<QQuickItem *>();
             const QPoint at = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
             QTest::mousePress(app.window(), Qt::LeftButton, Qt::NoModifier, at);
             QTest::qWait(50);
         }},
        {"image", "pageview/MyImageSelectionPage.qml", {}, none},
        {"source", "pageview/musicSubPage.qml", {}, none},
        {"builtin", "models/automusicPage.qml", {}, none},
        {"local", "models/MyMusicPage.qml", {}, none},
        {"url", "models/urlMusicPage.qml", {}, none},
        {"tapCount", "pageview/TapCountPage.qml", {}, none},
        {"words", "pageview/MyTableLayoutPage.qml", {}, none},
        {"wordSheet", "pageview/MyTableLayoutPage.qml", {},
         [](AppHarness &app, QQuickItem *page) {
             app.click(app.find(QStringLiteral("addButton"), page));
             QTest::qWait(400);
             // An invalid word shows the rule's message under the field.
             QQuickItem *field = app.find(QStringLiteral("wordField"), app.window()->contentItem());
             field->setProperty("text", QStringLiteral("1"));
             QMetaObject::invokeMethod(field, "textEdited");
             app.click(app.find(QStringLiteral("sheetButton"), app.window()->contentItem()));
             QTest::qWait(50);
         }},
        {"wordRemoval", "pageview/MyTableLayoutPage.qml", {},
         [](AppHarness &app, QQuickItem *page) {
             if (QObject *dialog = page->findChild<QObject *>(QStringLiteral("removeDialog")))
                 QMetaObject::invokeMethod(dialog, "open");
             QTest::qWait(400);
         }},
        {"more", "pageview/MorePage.qml", {}, none},
        {"version", "models/DataListPage.qml", {}, none},
        {"versionWhole", "models/DataListPage.qml", {},
         [](AppHarness &app, QQuickItem *page) {
             // The change log's row pressed: its texts in full over the page, when they were cut.
             QQuickItem *row = app.find(QStringLiteral("infoRow4"), page);
             app.ensureVisible(row);
             QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier,
                               row->mapToScene(QPointF(20, row->height() / 2)).toPoint());
             QTest::qWait(300);
         }},
        {"about", "pageview/MyLicensePage.qml", {}, none},
        {"sponsor", "pageview/zhzuListPage.qml", {}, none},
    };
}

// What one page shows at one window side, scrolled through.
struct Observation {
    QStringList problems;
    QList<QSet<QString>> inView; // per step of the scroll
    QSet<QString> elided;
};

QList<int> sides()
{
    QList<int> out;
    for (const QString &s : qEnvironmentVariable("ZANBO_LAYOUT_SIDES").split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << s.toInt();
    if (out.isEmpty())
        out = {80, 108, 115, 130, 162, 216, 400};
    return out;
}

QString listed(QSet<QString> set)
{
    QStringList l(set.begin(), set.end());
    l.sort();
    return l.join(QStringLiteral(", "));
}

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The flag is read when a request arrives, so one handler serves all rows. Everything
        // except the version document gets a 404, which includes both picture addresses set below.
        m_server.setHandler([this](const LoopbackServer::Request &r) {
            if (r.path().endsWith("version.json"))
                return LoopbackServer::json(versionDocument(m_fullStore));
            return LoopbackServer::Response{404, {}, {}};
        });
        const QString base = m_server.baseUrl();
        qputenv("ZANBO_REPORT_URL", base.toUtf8());
        qputenv("ZANBO_BETA_URL", base.toUtf8());
        qputenv("ZANBO_STATS_URL", base.toUtf8());
        qputenv("ZANBO_SITE_QR_URL", (base + "/missing").toUtf8());
        qputenv("ZANBO_FALLBACK_PICTURE_URL", (base + "/missing-too").toUtf8());
        // The reload comes after all the addresses are in the environment.
        AppConfig::reload();
        m_shots = qEnvironmentVariable("ZANBO_LAYOUT_SHOTS");
        if (!m_shots.isEmpty())
            QDir().mkpath(m_shots);
    }

    void pages_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("store"); // 0 empty, 1 full with Chinese texts, 2 full with Latin texts
        QTest::addColumn<int>("page");
        const QList<PageCase> cases = pageCases();
        const QString only = qEnvironmentVariable("ZANBO_LAYOUT_ONLY");
        for (int side : sides()) {
            for (int store : {0, 1, 2}) {
                // Latin long texts only matter where the custom text shows.
                for (int p = 0; p < cases.size(); ++p) {
                    if (store == 2 && cases[p].name != QLatin1String("menu") && cases[p].name != QLatin1String("text"))
                        continue;
                    if (!only.isEmpty() && cases[p].name != only)
                        continue;
                    const QByteArray tag = QStringLiteral("%1-%2-%3").arg(cases[p].name).arg(side)
                                               .arg(store == 0 ? "empty" : store == 1 ? "full" : "latin").toUtf8();
                    QTest::newRow(tag.constData()) << side << store << p;
                }
            }
        }
    }

    void pages()
    {
        QFETCH(int, side);
        QFETCH(int, store);
        QFETCH(int, page);
        const Observation seen = observe(side, store, page, QString::fromUtf8(QTest::currentDataTag()));
        QStringList problems = seen.problems;

        if (side != kReference) {
            const Observation &ref = reference(store, page);
            for (const QString &t : seen.elided)
                if (!ref.elided.contains(t))
                    problems << QStringLiteral("cut here, whole at %1: %2").arg(kReference).arg(t);
            if (side < kReference) {
                // The page is the reference page made smaller: the same texts in view at every step.
                if (seen.inView.size() != ref.inView.size())
                    problems << QStringLiteral("%1 scroll steps, %2 at %3").arg(seen.inView.size()).arg(ref.inView.size()).arg(kReference);
                for (int i = 0; i < qMin(seen.inView.size(), ref.inView.size()); ++i)
                    if (seen.inView[i] != ref.inView[i])
                        problems << QStringLiteral("step %1: in view here only: [%2]; at %3 only: [%4]")
                                        .arg(i).arg(listed(seen.inView[i] - ref.inView[i])).arg(kReference)
                                        .arg(listed(ref.inView[i] - seen.inView[i]));
            } else if (!seen.inView.isEmpty() && !ref.inView.isEmpty() && !seen.inView[0].contains(ref.inView[0])) {
                // A larger window shows at least what the reference shows before scrolling.
                problems << QStringLiteral("not in view at first, though it is at %1: [%2]")
                                .arg(kReference).arg(listed(ref.inView[0] - seen.inView[0]));
            }
        }
        if (!problems.isEmpty())
            QFAIL(qPrintable(QStringLiteral("\n  ") + problems.join(QStringLiteral("\n  "))));
    }

    // On the version page a row whose texts are cut off shows them whole when pressed, wrapped
    // inside the window; a click closes them again.
    void cutVersionTextsShowWhole_data()
    {
        QTest::addColumn<int>("side");
        for (int side : {80, 115, 162, 400})
            QTest::addRow("%d", side) << side;
    }

    void cutVersionTextsShowWhole()
    {
        QFETCH(int, side);
        m_fullStore = true;
        TestProfile::resetSettings(fullStore(true));
        AppHarness app(QSize(side, side));
        QQuickItem *page = app.push(QStringLiteral("models/DataListPage.qml"));
        QVERIFY(page);
        QTRY_VERIFY(app.find(QStringLiteral("siteRow"), page)->isVisible());
        QQuickTest::qWaitForPolish(app.window(), 2000);
        QObject *card = page->findChild<QObject *>(QStringLiteral("wholeText"));
        QVERIFY2(card, "no whole-text card on the page");
        QStringList shown;
        for (const char *name : {"infoRow1", "infoRow2", "infoRow3", "infoRow4", "siteRow"}) {
            QQuickItem *row = app.find(QLatin1String(name), page);
            if (!row->property("cut").toBool())
                continue;
            shown << QLatin1String(name);
            app.ensureVisible(row);
            QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier,
                              row->mapToScene(QPointF(20, row->height() / 2)).toPoint());
            QTRY_VERIFY(card->property("opened").toBool());
            if (!m_shots.isEmpty()) {
                const QImage shot = app.window()->grabWindow();
                shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(QStringLiteral("%1/whole-%2-%3.png").arg(m_shots).arg(side).arg(QLatin1String(name)));
            }
            for (const char *text : {"title", "subtitle", "trailingText"})
                QCOMPARE(card->property(text).toString(), row->property(text).toString());
            auto *box = card->property("contentItem").value<QQuickItem *>();
            const QRectF area = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
            QVERIFY2(QRectF(0, 0, side, side).contains(area), qPrintable(rectText(area)));
            for (const char *label : {"wholeTitle", "wholeSubtitle", "wholeTrailingText"}) {
                QQuickItem *l = AppHarness::findIn(box, QLatin1String(label));
                QVERIFY(l && !l->property("truncated").toBool() && l->width() <= box->width());
            }
            QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, area.center().toPoint());
            QTRY_VERIFY(!card->property("visible").toBool());
        }
        // The long document cuts at least the change log, the build texts and the site's host
        // where the window is no larger than the reference.
        for (const char *name : {"infoRow2", "infoRow4", "siteRow"})
            QVERIFY2(side > kReference || shown.contains(QLatin1String(name)), name);
    }

private:
    static constexpr int kReference = 162;

    // The page at the reference side, seen once per store and page.
    const Observation &reference(int store, int page)
    {
        const QString key = QStringLiteral("%1/%2").arg(store).arg(page);
        if (!m_references.contains(key))
            m_references.insert(key, observe(kReference, store, page, {}));
        return m_references[key];
    }

    Observation observe(int side, int store, int page, const QString &tag)
    {
        const PageCase pc = pageCases().at(page);
        m_fullStore = store != 0;
        TestProfile::resetSettings(store == 0 ? QJsonObject{} : fullStore(store == 1));

        Observation out;
        AppHarness app(QSize(side, side));
        if (!app.window()) {
            out.problems << QStringLiteral("no window");
            return out;
        }
        QQuickItem *shown = app.push(pc.qml, pc.properties);
        if (!shown) {
            out.problems << QStringLiteral("the page did not open");
            return out;
        }
        // Let the page load what it shows (the store, the version document, pictures).
        QTest::qWait(300);
        pc.prepare(app, shown);
        QQuickTest::qWaitForPolish(app.window(), 2000);

        int step = 0;
        auto check = [&] {
            QQuickTest::qWaitForPolish(app.window(), 2000);
            QTest::qWait(30);
            Walker walker(app.window());
            // While a popup (sheet, dialog) is open it covers the page: judge the popup alone.
            QQuickItem *root = app.window()->contentItem();
            for (QQuickItem *child : root->childItems())
                if (child->inherits("QQuickOverlay") && child->isVisible())
                    for (QQuickItem *popup : child->childItems())
                        if (popup->isVisible() && popup->inherits("QQuickPopupItem"))
                            root = child;
            walker.walk(root, QRectF(0, 0, side, side), 1.0);
            for (const QString &p : walker.problems())
                if (!out.problems.contains(p))
                    out.problems << p;
            out.inView << walker.whole();
            out.elided += walker.elided();
            if (!m_shots.isEmpty() && !tag.isEmpty()) {
                const QImage shot = app.window()->grabWindow();
                shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(QStringLiteral("%1/%2-%3.png").arg(m_shots, tag).arg(step));
            }
            ++step;
        };

        check();
        // Scroll every list of the page through, half a window at a time.
        for (QQuickItem *flick : flickablesIn(app.window()->contentItem())) {
            const qreal top = flick->property("originY").toReal();
            const qreal max = top + flick->property("contentHeight").toReal() - flick->height();
            for (qreal y = top + flick->height() / 2; ; y += flick->height() / 2) {
                flick->setProperty("contentY", qMin(y, max));
                check();
                if (y >= max)
                    break;
            }
            flick->setProperty("contentY", top);
        }
        QTest::mouseRelease(app.window(), Qt::LeftButton);
        return out;
    }

    QHash<QString, Observation> m_references;
    LoopbackServer m_server;
    bool m_fullStore = false;
    QString m_shots;
};

ZANBO_TEST_MAIN(TestLayout)
#include "tst_layout.moc"
