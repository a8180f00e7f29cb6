import QtQuick
import QtQuick.Controls
import Zanbo

// Where the strike sound comes from: built-in sound, local file or network address.
FittedPage {
    id: page
    objectName: "musicSubPage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    MySubPageState {
        id: source
        objectName: "musicSubState"
        Component.onCompleted: loadSelectedOption()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: rows.height
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: rows
            width: parent.width

            BackRow {
                id: backRow
                onClicked: source.remindToSave()
                IconButton {
                    objectName: "saveButton"
                    name: "保存"
                    icon.source: "qrc:/assets/icons/save.png"
                    onClicked: source.navigateToSelectImageScreen()
                }
            }

            ListRow {
                objectName: "demusicRow"
                title: "内置"
                subtitle: source.builtinName
                trailingText: "默认"
                onClicked: source.openIfChosen("demusic")
                leading: RadioMark {
                    objectName: "demusicRadio"
                    Accessible.name: "内置"
                    checked: source.currentSource === "demusic"
                    onClicked: source.choose("demusic")
                }
            }

            ListRow {
                objectName: "localmusicRow"
                title: "本地"
                subtitle: "mp3、wav等"
                trailingText: "推荐"
                onClicked: source.openIfChosen("localmusic")
                leading: RadioMark {
                    objectName: "localmusicRadio"
                    Accessible.name: "本地"
                    checked: source.currentSource === "localmusic"
                    onClicked: source.choose("localmusic")
                }
            }

            ListRow {
                objectName: "urlmusicRow"
                title: "URL"
                subtitle: "直链"
                trailingText: "不推荐"
                onClicked: source.openIfChosen("urlmusic")
                leading: RadioMark {
                    objectName: "urlmusicRadio"
                    Accessible.name: "URL"
                    checked: source.currentSource === "urlmusic"
                    onClicked: source.choose("urlmusic")
                }
            }
        }
    }
}
