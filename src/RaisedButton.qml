import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A raised (filled) button that also draws under the software renderer, where Material's own
// button background vanishes because its elevation shadow is a shader effect.
Button {
    id: control
    implicitHeight: 40
    highlighted: true
    font.pixelSize: 12
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 32
        y: (control.height - height) / 2
        height: 32
        radius: 2
        color: !control.enabled ? control.Material.buttonDisabledColor
             : control.down ? Qt.darker(control.Material.highlightedButtonColor, 1.15)
             : control.Material.highlightedButtonColor
        // A darker lower edge stands in for the shadow.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 2
            radius: 2
            color: Qt.darker(parent.color, 1.3)
        }
    }
}
