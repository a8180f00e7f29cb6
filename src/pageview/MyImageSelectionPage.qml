import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Zanbo

// The image selection page: one row per packaged picture; the check button is the way out.
FittedPage {
    id: page
    objectName: "imagePage"
    // Escape leaves as the check button does, the page's only way out.
    Keys.onEscapePressed: images.confirm()

    MyImageSelectionPageState {
        id: images
        objectName: "imagePageState"
        Component.onCompleted: loadSelection()
    }

    ListView {
        id: list
        objectName: "imageList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: confirmBar.top
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: images.pictures
        // Every row made at once (43 small rows), so Tab and Shift+Tab reach each of them from
        // either end, not only those near the view.
        cacheBuffer: count * 44
        ScrollIndicator.vertical: ScrollIndicator { objectName: "imageScrollIndicator" }

        delegate: ListRow {
            objectName: "imageRow_" + index
            title: model.name
            rowHeight: 44
            onClicked: images.choose(index)
            leading: Image {
                objectName: "imagePicture"
                width: 40
                height: 40
                // As many pixels as the picture covers on a scaled display, no more.
                sourceSize: Qt.size(40 * Screen.devicePixelRatio, 40 * Screen.devicePixelRatio)
                fillMode: Image.PreserveAspectFit
                source: model.picture
                asynchronous: true
                Accessible.role: Accessible.Graphic
                Accessible.name: model.name
            }
            IconImage {
                objectName: "imageCheck"
                visible: model.marked
                source: "qrc:/assets/icons/check.png"
                sourceSize: Qt.size(24, 24)
                color: "#4CAF50"
                Accessible.role: Accessible.Graphic
                Accessible.name: "已选"
            }
        }
    }

    // The confirm button has a strip of its own, so it never hides a row's check.
    Rectangle {
        id: confirmBar
        objectName: "imageConfirmBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 44
        color: "white"

        Rectangle {
            width: parent.width
            height: 1
            color: "#e0e0e0"
        }

        ActionButton {
            objectName: "imageConfirmButton"
            anchors.right: parent.right
            anchors.rightMargin: Style.edge
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36
            name: "确定"
            icon.source: "qrc:/assets/icons/check.png"
            onClicked: images.confirm()
        }
    }
}
