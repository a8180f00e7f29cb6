import QtQuick
import Zanbo

// The overlay layer above all pages: the floating texts of the strikes, newest on top. Text
// items are kept for the next texts (ToastItemPool): only those in use are shown.
Item {
    objectName: "overlayLayer"

    Repeater {
        objectName: "floatingTexts"
        model: ToastItemPool

        delegate: Text {
            required property bool active
            // The role "text" goes straight into the item's own text (see ToastOverlay::roleNames).
            required text
            required property color textColor
            required property real topEdge
            required property real leftEdge
            required property real textOpacity
            required property real pointSize
            required property real order
            required property color edgeColor

            objectName: active ? "floatingText" : "waitingText"
            visible: active
            z: order
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            color: textColor
            // A thin edge in the other colour, so that the text reads on any desktop.
            style: Text.Outline
            styleColor: edgeColor
            font.pointSize: pointSize
            // From the middle of the window; a text too long for that moves left just enough
            // to end at the right edge (a number cut off would read as another number).
            x: Math.max(0, Math.min(leftEdge, parent.width - width))
            y: topEdge
            opacity: textOpacity

            // A waiting item moves back to the start place at once, unseen.
            Behavior on y { enabled: active; NumberAnimation { duration: ToastOverlay.animationMs; easing.type: Easing.Linear } }
            Behavior on opacity { enabled: active; NumberAnimation { duration: ToastOverlay.animationMs; easing.type: Easing.Linear } }
        }
    }
}
