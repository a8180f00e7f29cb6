import QtQuick
import QtQuick.Controls

// A flat icon button; `name` is its accessible name, the icon comes from assets/icons.
ToolButton {
    property string name
    implicitWidth: 36
    implicitHeight: 36
    icon.width: 20
    icon.height: 20
    display: AbstractButton.IconOnly
    text: name
    Accessible.name: name
}
