// The tray icon through Qt's platform tray (Qt.labs.platform), which each system draws its own way.
import QtQuick
import Qt.labs.platform as Platform
import Zanbo

// The tray icon: shows or hides the fish, starts it at login, remembers its place, quits. Its
// tooltip has the count.
Platform.SystemTrayIcon {
    id: trayIcon
    objectName: "trayIcon"
    visible: true
    icon.name: state.iconName
    icon.source: "qrc:/assets/desktop/icons/hicolor/64x64/apps/io.github.zanbo.Zanbo.png"
    tooltip: state.toolTip
    onActivated: reason => state.iconActivated(reason)

    property TrayState state: TrayState {
        onMessageRequested: (title, text) => trayIcon.showMessage(title, text)
    }

    menu: Platform.Menu {
        Platform.MenuItem {
            objectName: "trayFishItem"
            text: trayIcon.state.fishItemText
            onTriggered: trayIcon.state.toggleFish()
        }
        Platform.MenuItem {
            objectName: "trayAutostartItem"
            text: "开机自启"
            checkable: true
            checked: trayIcon.state.autostart
            onTriggered: trayIcon.state.setAutostart(checked)
        }
        Platform.MenuItem {
            objectName: "trayRememberPlaceItem"
            text: "记住位置"
            checkable: true
            checked: trayIcon.state.rememberPlace
            onTriggered: trayIcon.state.setRememberPlace(checked)
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            objectName: "trayQuitItem"
            text: "退出"
            onTriggered: trayIcon.state.quit()
        }
    }
}
