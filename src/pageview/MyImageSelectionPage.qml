import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Zanbo

// The image selection page: one row per packaged picture; the check button is the way out.
Page {
    id: page
    objectName: "imagePage"

    MyImageSelectionPageState {
        id: images
        objectName: "imagePageState"
        Component.onCompleted: loadSelection()
    }

    ListView {
        id: list
        objectName: "imageList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: images.pictures
        ScrollBar.vertical: ScrollBar { objectName: "imageScrollBar" }

        delegate: ListRow {
            objectName: "imageRow_" + index
            title: model.name
            rowHeight: 44
            onClicked: images.choose(index)
            leading: Image {
                objectName: "imagePicture"
                width: 40
                height: 40
                sourceSize: Qt.size(40, 40)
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

    ActionButton {
        objectName: "imageConfirmButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 4
        name: "确定"
        icon.source: "qrc:/assets/icons/check.png"
        onClicked: images.confirm()
    }
}
