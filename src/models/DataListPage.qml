import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanbo

// The version page: release or beta version document, and the download address.
Page {
    id: page
    objectName: "dataListPage"

    DataListPageState {
        id: version
        objectName: "dataListPageState"
        Component.onCompleted: loadData()
    }

    Flickable {
        id: flick
        objectName: "versionScroll"
        anchors.fill: parent
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: flick.width

            BackRow { title: "< 返回" }

            ListRow {
                objectName: "switchRow"
                title: "发行"
                subtitle: version.switchSubtitle
                Switch {
                    objectName: "releaseSwitch"
                    checked: version.switchValue
                    Accessible.name: "发行"
                    // Without its shadow: the software renderer cannot draw the handle's shader effect.
                    indicator.Material.elevation: 0
                    onToggled: version.setSwitchOn(checked)
                }
            }

            Repeater {
                model: version.infoRows
                ListRow {
                    objectName: modelData.objectName
                    title: modelData.title
                    subtitle: modelData.subtitle
                    trailingText: modelData.trailing
                }
            }

            ListRow {
                objectName: "siteRow"
                visible: version.loaded
                title: "ZW官网"
                subtitle: version.downloadHost
                Button {
                    id: openButton
                    objectName: "openButton"
                    text: "打开"
                    highlighted: true
                    font.pixelSize: 12
                    implicitHeight: 36
                    onClicked: version.openurl(version.downloadUrl)
                    // The style's own background needs a shader layer, which the software
                    // renderer does not draw.
                    background: Rectangle {
                        implicitWidth: 48
                        implicitHeight: 28
                        radius: 2
                        color: openButton.down ? Qt.darker(openButton.Material.accentColor, 1.2)
                                               : openButton.Material.accentColor
                    }
                }
            }
        }
    }
}
