import QtQuick
import QtQuick.Controls
import Zanbo

// The notice at the bottom of the window; it outlives the page that showed it. It is drawn at the
// pages' scale, so it reads like the page above which it shows.
Item {
    id: host
    objectName: "noticeHost"
    readonly property real fit: Style.pageScale(width, height)

    Rectangle {
        objectName: "notice"
        visible: Notices.shown
        x: 0
        y: host.height - height * scale
        width: host.width / scale
        height: noticeText.implicitHeight + 12
        scale: host.fit
        transformOrigin: Item.TopLeft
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
