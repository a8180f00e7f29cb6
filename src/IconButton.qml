import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material

// A flat icon button; `name` is its accessible name, the icon comes from assets/icons. Hover and
// press show as a round shade behind the icon, drawn inside the button itself.
T.ToolButton {
    id: control
    property string name
    implicitWidth: 32
    implicitHeight: 32
    padding: 6
    icon.width: 20
    icon.height: 20
    icon.color: enabled ? "#424242" : "#bdbdbd"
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
        color: control.down ? "#29000000" : control.hovered ? "#14000000" : "transparent"
    }
}
