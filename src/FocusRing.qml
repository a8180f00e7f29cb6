import QtQuick
import QtQuick.Templates as T

// The keyboard focus: a ring just inside the control that holds it, shown when the focus came
// from the keyboard (Tab, Shift+Tab, the arrow keys), never for a click.
Rectangle {
    objectName: "focusRing"
    property T.Control control: parent
    anchors.fill: parent
    anchors.margins: 1
    z: 10
    visible: control !== null && control.visualFocus
    color: "transparent"
    radius: 3
    border.width: 2
    border.color: "#212121"
}
