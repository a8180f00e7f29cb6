import QtQuick
import QtQuick.Controls
import Zanbo

// The about page: licence, privacy, open-source and contact texts; the back arrow stays at the
// bottom while the texts scroll.
FittedPage {
    id: page
    objectName: "myLicensePage"
    // Escape goes back as the back arrow does.
    Keys.onEscapePressed: Navigator.pop()

    LicenseTexts { id: texts }

    Flickable {
        id: flick
        objectName: "licenseScroll"
        anchors.fill: parent
        contentHeight: column.height + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column
            x: 8
            y: 8
            width: flick.width - 8 - Style.edge
            spacing: 6

            Repeater {
                model: texts.blocks
                Label {
                    objectName: modelData.objectName
                    width: column.width
                    text: modelData.text
                    font.pixelSize: modelData.size
                    font.weight: modelData.weight
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    footer: Pane {
        objectName: "licenseBottomBar"
        padding: 0
        implicitHeight: 40
        // A rule between the scrolling texts and the bar, so a line cut by the bar reads as
        // scrolled away.
        Rectangle {
            width: parent.width
            height: 1
            color: "#e0e0e0"
        }
        IconButton {
            objectName: "licenseBackButton"
            anchors.centerIn: parent
            name: "返回"
            icon.source: "qrc:/assets/icons/arrow_back.png"
            onClicked: Navigator.pop()
        }
    }
}
