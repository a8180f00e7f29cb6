/*
 * Drives the picture list through a real root window and compares what the page's model says, what
 * its rows draw and what the settings file holds. Settings are put in place before the page is
 * pushed, then clicks on rows and on the confirm button change them. Each test builds its own
 * window, so the settings file is what one test could pass on to the next, and it is reset before
 * each. The later tests start from the menu and follow the choice to the wooden fish that the
 * confirm button puts on the stack.
 */
#include "appharness.h"
#include "config.h"
#include "core/settingsstore.h"
#include "disksettings.h"
#include "muyu.h"
#include "pageview/viewdraw.h"
#include "recordingplayer.h"
#include "testprofile.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

// The image selection page in the real window.
class TestImagePage : public QObject
{
    Q_OBJECT

    static MyImageSelectionPageState *state(QQuickItem *page)
    {
        return page ? page->findChild<MyImageSelectionPageState *>("imagePageState") : nullptr;
    }

    // Reads the marks from the model and not from the delegates, so rows outside the view count
    // too. The result is in ascending order, and expected lists must be written that way.
    static QList<int> markedRows(MyImageSelectionPageState *images)
    {
        QList<int> rows;
        QAbstractListModel *model = images->pictures();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->data(model->index(i), PictureListModel::MarkedRole).toBool())
                rows << i;
        return rows;
    }

    // The row's delegate, scrolled into view.
    static QQuickItem *row(AppHarness &app, int index)
    {
        QQuickItem *list = app.find("imageList");
        // The list makes delegates only around the visible part, so a row further down can't be
        // found by name until the view is moved there. Near the end the view stops at its last
        // position, and the row is then visible but not at the top.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0 /* Beginning */));
        QTest::qWait(20);
        return app.find(QStringLiteral("imageRow_%1").arg(index));
    }

    static WoodenFishState *fish(QQuickItem *view)
    {
        return view->findChild<WoodenFishState *>("woodenFishState");
    }

private slots:
    void initTestCase()
    {
        RecordingPlayer::install();
        Config::setWindowSide(162);
    }

    // Runs before every test function and every data row, so a name stored by one of them is gone
    // for the next.
    void init() { TestProfile::resetSettings(); }

    void listsThePicturesInOrder()
    {
        AppHarness app;
        QQuickItem *page = app.push("pageview/MyImageSelectionPage.qml");
        QAbstractListModel *model = state(page)->pictures();
        // "muyu" stands in the list twice, at 0 and at 26; a mark that goes by name therefore
        // falls on both rows.
        const QStringList expected = {
            "muyu", "bagua", "bug", "car", "code", "ddog", "def", "eat", "fang", "fish", "fishs",
            "game", "good", "goods", "hearts", "herat", "hhh", "home", "hongbao", "idea", "jing",
            "love", "mb", "mooy", "moyu", "music", "muyu", "no", "pass", "phone", "qianbao", "qing",
            "qq", "rigthfish", "school", "shop", "sleep", "sui", "wechat", "wh", "xiao", "xiaochou",
            "zbad"};
        QStringList names;
        for (int i = 0; i < model->rowCount(); ++i)
            names << model->data(model->index(i), PictureListModel::NameRole).toString();
        QCOMPARE(names, expected);
        QCOMPARE(app.find("imageList")->property("count").toInt(), 43);

        // Row 42 is the last of the 43 and is reached only by scrolling.
        for (int i : {1, 42}) {
            QQuickItem *r = row(app, i);
            QCOMPARE(r->property("title").toString(), expected.at(i));
            QQuickItem *picture = app.find("imagePicture", r);
            QCOMPARE(picture->property("source").toUrl(),
                     QUrl("qrc:/assets/images/" + expected.at(i) + ".png"));
            QCOMPARE(picture->size(), QSizeF(40, 40));
            // The picture may load after the row is made, so its status is polled; a wrong path
            // would never become ready.
            QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
        }
        QVERIFY(!app.find("backRow"));
    }

    void marksTheStoredName_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QList<int>>("marked");
        QTest::newRow("nothing stored") << QJsonObject() << QList<int>();
        QTest::newRow("muyu, both rows") << QJsonObject{{"selectedImageName", "muyu"}} << QList<int>{0, 26};
        QTest::newRow("bagua") << QJsonObject{{"selectedImageName", "bagua"}} << QList<int>{1};
        QTest::newRow("not in the list") << QJsonObject{{"selectedImageName", "nosuch"}} << QList<int>();
        // A number in place of a string marks nothing, just as a missing name does.
        QTest::newRow("wrong type") << QJsonObject{{"selectedImageName", 5}} << QList<int>();
    }

    void marksTheStoredName()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QList<int>, marked);
        TestProfile::resetSettings(stored);
        AppHarness app;
        QQuickItem *page = app.push("pageview/MyImageSelectionPage.qml");
        QCOMPARE(markedRows(state(page)), marked);
        // These three rows are all that the table ever expects marked, so the drawn check is
        // tested both shown and hidden.
        for (int i : {0, 1, 26})
            QCOMPARE(app.find("imageCheck", row(app, i))->isVisible(), marked.contains(i));
    }

    void tapStoresBeforeTheCheckMoves()
    {
        TestProfile::resetSettings({{"selectedImageName", "muyu"}});
        AppHarness app;
        MyImageSelectionPageState *images = state(app.push("pageview/MyImageSelectionPage.qml"));
        QJsonValue onDiskWhenMarked;
        // The lambda runs while the signal is being emitted and so reads the file at that very
        // moment: a page that signalled first and stored afterwards would leave "muyu" here. It is
        // connected before the spy, so it has already run once the spy counts the signal.
        connect(images, &MyImageSelectionPageState::selectionChanged, images,
                [&] { onDiskWhenMarked = settingsOnDiskNow().value("selectedImageName"); });
        QSignalSpy moves(images, &MyImageSelectionPageState::selectionChanged);

        app.click(row(app, 1));
        QTRY_COMPARE(moves.size(), 1);
        QCOMPARE(onDiskWhenMarked, QJsonValue("bagua"));
        // Both "muyu" rows, 0 and 26, have lost their mark.
        QCOMPARE(markedRows(images), QList<int>{1});
        QVERIFY(app.find("imageCheck", row(app, 1))->isVisible());
        QVERIFY(!app.find("imageCheck", row(app, 0))->isVisible());

        // The marked row again: stored again, nothing moves.
        app.click(row(app, 1));
        // No event marks "nothing happened", so a fixed wait gives a stray signal time to arrive.
        QTest::qWait(100);
        QCOMPARE(moves.size(), 1);
        QCOMPARE(TestProfile::readSettingsFile().value("selectedImageName"), QJsonValue("bagua"));
    }

    void confirmShowsTheChosenPicture()
    {
        AppHarness app;
        QQuickItem *menu = app.push("MenuPage.qml");
        QCOMPARE(app.find("imageRow")->property("trailingText").toString(), QString());
        app.click(app.find("imageRow"));
        app.waitForStackIdle();
        QCOMPARE(app.currentPage()->objectName(), QStringLiteral("imagePage"));
        app.click(row(app, 1));
        QTRY_COMPARE(state(app.currentPage())->selectionText(), QStringLiteral("bagua"));

        app.click(app.find("imageConfirmButton"));
        app.waitForStackIdle();
        // From the bottom: the first wooden fish, the menu, the new wooden fish with bagua.
        QCOMPARE(app.depth(), 3);
        QQuickItem *view = app.currentPage();
        QCOMPARE(view->objectName(), QStringLiteral("woodenFish"));
        QCOMPARE(fish(view)->imageSource(), QStringLiteral("image://silhouette/bagua/000000"));
        QTRY_COMPARE(app.find("fishPicture", view)->property("status").toInt(), 1); // Image.Ready
        // The menu beneath re-read the name when the picture page closed.
        QCOMPARE(app.find("imageRow", menu)->property("trailingText").toString(), QStringLiteral("bagua"));

        // And a menu opened from the new view shows it too.
        app.click(app.find("fishArea", view), Qt::RightButton);
        app.waitForStackIdle();
        // The right click put one more page on the three.
        QCOMPARE(app.depth(), 4);
        QCOMPARE(app.find("imageRow")->property("trailingText").toString(), QStringLiteral("bagua"));
    }

    void confirmWithNothingChosenShowsMuyu()
    {
        AppHarness app;
        app.push("MenuPage.qml");
        app.click(app.find("imageRow"));
        app.waitForStackIdle();
        app.click(app.find("imageConfirmButton"));
        app.waitForStackIdle();
        QCOMPARE(app.depth(), 3);
        // With no name stored no row is marked, yet the fish still gets a picture: "muyu" is the
        // fallback.
        QCOMPARE(fish(app.currentPage())->imageSource(), QStringLiteral("image://silhouette/muyu/000000"));
        QCOMPARE(TestProfile::readSettingsFile(), QJsonObject()); // the button stores nothing
    }
};

ZANBO_TEST_MAIN(TestImagePage)
#include "tst_imagepage.moc"
