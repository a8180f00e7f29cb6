import QtQuick
import QtQuick.Controls
import Zanbo

// The packaged sounds: a tap chooses one, stores it and plays it once.
FittedPage {
    id: page
    objectName: "automusicPage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    MyHomePageState {
        id: music
        objectName: "automusicState"
        Component.onCompleted: loadSelectedMusic()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: rows.height
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: rows
            width: parent.width

            BackRow { id: backRow }

            Repeater {
                model: music.sounds
                delegate: ListRow {
                    required property var modelData
                    objectName: modelData.rowName
                    title: modelData.label
                    onClicked: music.choose(modelData.value)
                    leading: RadioMark {
                        objectName: modelData.radioName
                        // The row does what its radio button does: one stop for the keyboard.
                        focusPolicy: Qt.NoFocus
                        Accessible.name: modelData.label
                        checked: music.currentSound === modelData.value
                        onClicked: music.choose(modelData.value)
                    }
                }
            }
        }
    }
}
