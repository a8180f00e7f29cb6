import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material

// The circular action button floating over a page, showing only its icon.
T.RoundButton {
    id: control
    // Accessible name (the button shows only its icon).
    property string name

    width: 40
    height: 40
    padding: 0
    focusPolicy: Qt.TabFocus
    display: T.AbstractButton.IconOnly
    icon.width: 20
    icon.height: 20
    icon.color: "white"
    text: name
    Accessible.name: name

    contentItem: IconLabel {
        display: control.display
        icon: control.icon
        color: control.icon.color
    }

    background: Rectangle {
        radius: width / 2
        color: control.down ? Qt.darker(control.Material.accentColor, 1.25)
             : control.hovered ? Qt.darker(control.Material.accentColor, 1.1) : control.Material.accentColor
        border.width: 1
        border.color: Qt.darker(control.Material.accentColor, 1.3)
    }

    FocusRing { anchors.margins: 0; radius: width / 2 }
}
