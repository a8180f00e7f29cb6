import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanbo

// The one window: the page stack, the floating texts above every page, the notices.
ApplicationWindow {
    id: root
    objectName: "appWindow"
    visible: false
    title: "Zanbo widgets for Windows"
    color: "transparent"
    Material.theme: Material.Light

    StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        focus: true
        initialItem: MyHomePage {}
    }

    Binding { target: Navigator; property: "depth"; value: stack.depth }

    Connections {
        target: Navigator
        function onPushRequested(url, properties) { stack.push(url, properties) }
        function onPopRequested() { stack.pop() }
    }

    KeyboardUse { window: root }

    OverlayLayer { anchors.fill: parent; z: 10 }
    NoticeHost { anchors.fill: parent; z: 20 }
}
