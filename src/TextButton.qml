import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material

// A dialog's text button ("取消", "确认"): accent-coloured text on a shade that shows only while
// hovered or pressed.
T.Button {
    id: control
    implicitWidth: Math.max(56, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: 32
    leftPadding: 10
    rightPadding: 10
    topPadding: 0
    bottomPadding: 0
    focusPolicy: Qt.TabFocus
    font.pixelSize: 13
    Accessible.name: text

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.Material.accentColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 4
        color: control.down ? "#29000000" : control.hovered ? "#14000000" : "transparent"
    }

    FocusRing { anchors.margins: 0; radius: 4 }
}
