import QtQuick
import QtQuick.Controls

// The circular action button floating over a page, showing only its icon.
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
}
