import QtQuick
import QtQuick.Controls
import Zanbo

// The wooden fish view: the picture, its shrink, and the gestures on the picture's box.
Item {
    id: view
    objectName: "woodenFish"

    WoodenFishState {
        id: fish
        objectName: "woodenFishState"
        covered: !view.visible
        Component.onCompleted: loadSelectedImageName()
    }

    Item {
        id: box
        objectName: "fishBox"
        width: fish.boxSize
        height: fish.boxSize
        anchors.horizontalCenter: parent.horizontalCenter
        // Alignment 0.5 on the -1..1 scale: three quarters of the free height above.
        y: (view.height - height) * 0.75

        BusyIndicator {
            anchors.centerIn: parent
            running: !fish.hasImage
            visible: running
        }

        Image {
            objectName: "fishPicture"
            anchors.fill: parent
            visible: fish.hasImage
            source: fish.imageSource
            sourceSize: Qt.size(fish.baseSize, fish.baseSize)
            fillMode: Image.PreserveAspectFit
            smooth: true
            Accessible.role: Accessible.Graphic
            Accessible.name: "木鱼"
        }

        MouseArea {
            objectName: "fishArea"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            pressAndHoldInterval: 500
            onPressed: (mouse) => fish.pointerPressed()
            onPositionChanged: (mouse) => fish.pointerMoved()
            onReleased: (mouse) => fish.pointerReleased()
            onClicked: (mouse) => mouse.button === Qt.RightButton ? fish.secondaryClick() : fish.primaryClick()
            onPressAndHold: (mouse) => mouse.button === Qt.LeftButton && fish.longPress()
        }
    }
}
