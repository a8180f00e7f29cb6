import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A raised (filled) text button. Its background is a plain rectangle: the style's own is drawn
// through a shader effect, which the software renderer leaves out.
Button {
    id: control
    highlighted: true

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 32
        radius: 2
        color: control.down ? Qt.darker(control.Material.accentColor, 1.2) : control.Material.accentColor
    }
}
