import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material

// A flat icon button; `name` is its accessible name, the icon comes from assets/icons. Hover and
// press show as a round shade behind the icon, drawn inside the button itself.
T.ToolButton {
    id: control
    property string name
    // The icon's colour: dark grey on a page; a bar of its own colour gives its foreground.
    property color foreground: "#424242"
    // The hover and press shade behind the icon: black on a page, white on a dark bar.
    property color shade: "black"
    // The keyboard focus ring: dark on a page; a dark bar gives its foreground.
    property color ring: "#212121"
    implicitWidth: 32
    implicitHeight: 32
    focusPolicy: Qt.TabFocus
    padding: 6
    icon.width: 20
    icon.height: 20
    icon.color: enabled ? foreground : "#bdbdbd"
    display: T.AbstractButton.IconOnly
    text: name
    Accessible.name: name

    contentItem: IconLabel {
        display: control.display
        icon: control.icon
        color: control.icon.color
    }

    background: Rectangle {
        implicitWidth: 32
        implicitHeight: 32
        x: (control.width - width) / 2
        y: (control.height - height) / 2
        width: Math.min(control.width, control.height)
        height: width
        radius: width / 2
        color: control.down ? Qt.rgba(control.shade.r, control.shade.g, control.shade.b, 41 / 255)
             : control.hovered ? Qt.rgba(control.shade.r, control.shade.g, control.shade.b, 20 / 255) : "transparent"
    }

    FocusRing {
        anchors.fill: undefined
        anchors.centerIn: parent
        width: Math.min(control.width, control.height) - 2
        height: width
        radius: width / 2
        border.color: control.ring
    }
}
