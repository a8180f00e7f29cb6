import QtQuick
import QtQuick.Controls
import Zanbo

// The wooden fish view: the picture, its shrink, and the gestures on the picture's box.
Item {
    id: view
    objectName: "woodenFish"

    // The page in front: the window then takes the pointer only within the picture's outline.
    property bool inFront: StackView.status === StackView.Active

    // The keyboard does what the pointer does: Space or Enter strikes, the Menu key or Shift+F10
    // opens the menu. A held key strikes once.
    StackView.onActivated: forceActiveFocus()
    Shortcut {
        sequences: ["Space", "Return", "Enter"]
        enabled: view.activeFocus
        autoRepeat: false
        onActivated: fish.primaryClick()
    }
    Shortcut {
        sequences: ["Menu", "Shift+F10"]
        enabled: view.activeFocus
        onActivated: fish.secondaryClick()
    }

    WoodenFishState {
        id: fish
        objectName: "woodenFishState"
        covered: !view.visible
        inFront: view.inFront
        Component.onCompleted: loadSelectedImageName()
    }

    Item {
        id: box
        objectName: "fishBox"
        width: fish.baseSize
        height: fish.baseSize
        anchors.horizontalCenter: parent.horizontalCenter
        // Alignment 0.5 on the -1..1 scale: three quarters of the free height above.
        y: (view.height - height) * 0.75
        // The shrink scales the box as drawn, about the point that keeps it centred across with
        // three quarters of the free height above it: the size and place of a box laid out
        // anew at each scale, without a layout in every frame.
        transform: Scale {
            origin.x: box.width / 2
            origin.y: box.height * 0.75
            xScale: fish.scale
            yScale: fish.scale
        }

        BusyIndicator {
            anchors.centerIn: parent
            running: !fish.hasImage
            visible: running
        }

        // The picture with its soft edge in the other colour, just outside the box.
        Image {
            objectName: "fishPicture"
            anchors.centerIn: parent
            width: parent.width + 2 * fish.edgeMargin
            height: parent.height + 2 * fish.edgeMargin
            visible: fish.hasImage
            source: fish.pictureSource
            sourceSize: Qt.size(width, height)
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
