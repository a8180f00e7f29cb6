import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material

// The one look of a page's main buttons ("保存", "打开", "播放", "添加" ...): filled with the
// accent colour, white text, darker while hovered and pressed.
T.Button {
    id: control
    implicitWidth: Math.max(64, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: 32
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    focusPolicy: Qt.TabFocus
    font.pixelSize: 13
    Accessible.name: text

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? "white" : "#9e9e9e"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 4
        color: !control.enabled ? "#e0e0e0"
             : control.down ? Qt.darker(control.Material.accentColor, 1.25)
             : control.hovered ? Qt.darker(control.Material.accentColor, 1.1) : control.Material.accentColor
    }

    FocusRing { anchors.margins: 0; radius: 4 }
}
