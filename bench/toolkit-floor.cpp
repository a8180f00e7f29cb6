// A reference for the benchmark: a bare Qt Quick window, made the way the program makes its own
// (software scene graph, frameless, on top, transparent, 162 px), running the same animations once
// a second as an automatic strike (a 100 ms shrink to 0.9 and 100 ms back; a text that appears
// 200 ms later, rises and fades in over 100 ms, rises and fades out at 500 ms over 100 ms and goes
// at 1000 ms), and nothing else: no sound, no network, no settings. It prints the CPU time of the
// process and the frames shown per cycle, so the program's own figures can be read against what
// the toolkit costs for these frames on the same machine.
//   zanbo-toolkit-floor [seconds]   (default 20, after 3 s of warm-up)
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <cstdio>
#include <ctime>

static const char kScene[] = R"(
import QtQuick
Window {
    width: 162; height: 162; color: "transparent"; visible: true
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool
    Rectangle {
        x: 32.4; y: 48.6; width: 97.2; height: 97.2; radius: 30; color: "#8a5a2b"
        transform: Scale { id: spring; origin.x: 48.6; origin.y: 72.9 }
    }
    Text {
        id: text; x: 81; text: "Bug+7"; font.pixelSize: 17; color: "white"
        property int phase: 0
        visible: false
        y: phase == 0 ? 21.6 : phase == 1 ? 10.8 : 0
        opacity: phase == 1 ? 1 : 0
        Behavior on y { enabled: text.visible; NumberAnimation { duration: 100; easing.type: Easing.Linear } }
        Behavior on opacity { enabled: text.visible; NumberAnimation { duration: 100; easing.type: Easing.Linear } }
    }
    SequentialAnimation {
        id: shrink
        NumberAnimation { target: spring; properties: "xScale,yScale"; to: 0.9; duration: 100 }
        NumberAnimation { target: spring; properties: "xScale,yScale"; to: 1; duration: 100 }
    }
    Timer { id: rise; interval: 200; onTriggered: text.phase = 1 }
    Timer { id: fade; interval: 500; onTriggered: text.phase = 2 }
    Timer { id: gone; interval: 1000; onTriggered: text.visible = false }
    Timer {
        interval: 1000; repeat: true; running: true; triggeredOnStart: true
        onTriggered: { shrink.restart(); text.visible = false; text.phase = 0; text.visible = true
                       rise.restart(); fade.restart(); gone.restart() }
    }
}
)";

static double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    QObject *root = component.create();
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (!window) {
        fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->setPosition(1658, 818);
    int frames = 0, framesAtStart = 0;
    double cpuAtStart = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    QTimer::singleShot(3000, [&] { framesAtStart = frames; cpuAtStart = cpuSeconds(); });
    QTimer::singleShot(3000 + seconds * 1000, [&] {
        printf("cycles %d cpu_ms_per_cycle %.3f frames_per_cycle %.2f\n", seconds,
               (cpuSeconds() - cpuAtStart) * 1000.0 / seconds, double(frames - framesAtStart) / seconds);
        fflush(stdout);
        app.quit();
    });
    return app.exec();
}
