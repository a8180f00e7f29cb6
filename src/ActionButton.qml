import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The circular action button floating over a page. Its background is a plain circle: the
// style's own is drawn through a shader effect, which the software renderer leaves out.
RoundButton {
    id: control
    // Accessible name (the button shows only its icon).
    property string name

    width: 40
    height: 40
    padding: 0
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    highlighted: true
    display: AbstractButton.IconOnly
    icon.width: 20
    icon.height: 20
    text: name
    Accessible.name: name

    background: Rectangle {
        radius: width / 2
        color: control.down ? Qt.darker(control.Material.accentColor, 1.2) : control.Material.accentColor
    }
}
