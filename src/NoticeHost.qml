import QtQuick
import QtQuick.Controls
import Zanbo

// The notice at the bottom of the window; it outlives the page that showed it.
Item {
    objectName: "noticeHost"

    Rectangle {
        objectName: "notice"
        visible: Notices.shown
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: noticeText.implicitHeight + 12
        color: "#323232"

        Label {
            id: noticeText
            objectName: "noticeText"
            anchors.fill: parent
            anchors.margins: 6
            text: Notices.text
            color: "white"
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 12
        }
    }
}
