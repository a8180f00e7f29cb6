import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A row's texts in full, over the page, for a row too narrow to show them whole: the title,
// the subtitle and the right-hand text, each wrapped, scrolling when they need more room than
// the window has. Any click closes it. It opens over the page it is declared in, scaled as that
// page is (`fit`).
Popup {
    id: card
    objectName: "wholeText"
    property real fit: 1
    property string title
    property string subtitle
    property string trailingText

    function show(row) {
        title = row.title
        subtitle = row.subtitle
        trailingText = row.trailingText
        open()
    }

    scale: fit
    transformOrigin: Popup.TopLeft
    // The style's transitions grow the popup to scale 1; this one keeps the page's scale.
    enter: Transition { NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; easing.type: Easing.OutCubic; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; easing.type: Easing.OutCubic; duration: 150 } }
    focus: true
    modal: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    x: 6
    width: parent ? parent.width - 12 : 0
    height: parent ? Math.min(parent.height - 12, body.implicitHeight + topPadding + bottomPadding) : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 8
    // The style's shadow is a shader effect, which the software renderer cannot draw.
    Material.elevation: 0
    background: Rectangle {
        radius: 4
        color: "white"
        border.width: 1
        border.color: "#bdbdbd"
    }

    contentItem: Flickable {
        objectName: "wholeTextScroll"
        contentHeight: body.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}
        TapHandler { onTapped: card.close() }

        Column {
            id: body
            width: parent.width
            spacing: 4
            Label {
                objectName: "wholeTitle"
                width: parent.width
                text: card.title
                visible: text !== ""
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.pixelSize: 14
                color: "#212121"
            }
            Label {
                objectName: "wholeSubtitle"
                width: parent.width
                text: card.subtitle
                visible: text !== ""
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.pixelSize: 11
                color: "#757575"
            }
            Label {
                objectName: "wholeTrailingText"
                width: parent.width
                text: card.trailingText
                visible: text !== ""
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.pixelSize: 12
                color: "#616161"
            }
        }
    }
}
