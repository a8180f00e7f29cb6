import QtQuick
import Zanbo

// The overlay layer above all pages: the floating texts of the strikes, newest on top.
Item {
    objectName: "overlayLayer"

    Repeater {
        objectName: "floatingTexts"
        model: ToastOverlay

        delegate: Text {
            required property string label
            required property color textColor
            required property real topEdge
            required property real leftEdge
            required property real textOpacity
            required property real pointSize

            objectName: "floatingText"
            text: label
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            color: textColor
            font.pointSize: pointSize
            x: leftEdge
            y: topEdge
            opacity: textOpacity

            Behavior on y { NumberAnimation { duration: ToastOverlay.animationMs; easing.type: Easing.Linear } }
            Behavior on opacity { NumberAnimation { duration: ToastOverlay.animationMs; easing.type: Easing.Linear } }
        }
    }
}
