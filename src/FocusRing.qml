import QtQuick
import QtQuick.Templates as T

// The keyboard focus: a ring just inside the control that holds it. Only the keyboard gives the
// pages' controls the focus (Tab, Shift+Tab, the arrow keys; a click leaves it where it was), so
// the ring shows for the keyboard alone, also where the focus comes back to a control when the
// page above is gone.
Rectangle {
    objectName: "focusRing"
    property T.Control control: parent
    anchors.fill: parent
    anchors.margins: 1
    z: 10
    visible: control !== null && control.activeFocus
    color: "transparent"
    radius: 3
    border.width: 2
    border.color: "#212121"
}
