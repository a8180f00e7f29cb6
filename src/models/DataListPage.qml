import QtQuick
import QtQuick.Controls
import Zanbo

// The version page: release or beta version document, and the download address.
FittedPage {
    id: page
    objectName: "dataListPage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    DataListPageState {
        id: version
        objectName: "dataListPageState"
        Component.onCompleted: loadData()
    }

    // A row whose texts are cut off shows them whole when pressed.
    WholeText { id: wholeText; fit: page.fit }

    Flickable {
        id: flick
        objectName: "versionScroll"
        anchors.fill: parent
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column
            width: flick.width

            BackRow { id: backRow; title: "< 返回" }

            ListRow {
                objectName: "switchRow"
                title: "发行"
                subtitle: version.switchSubtitle
                ToggleSwitch {
                    objectName: "releaseSwitch"
                    checked: version.switchValue
                    Accessible.name: "发行"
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
                    onClicked: if (cut) wholeText.show(this)
                }
            }

            ListRow {
                objectName: "siteRow"
                visible: version.loaded
                title: "ZW官网"
                subtitle: version.downloadHost
                onClicked: if (cut) wholeText.show(this)
                RaisedButton {
                    objectName: "openButton"
                    text: "打开"
                    onClicked: version.openurl(version.downloadUrl)
                }
            }
        }
    }
}
