import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanbo

// A network address as the strike sound: checked over HTTP and by playing it.
FittedPage {
    id: page
    objectName: "urlMusicPage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    UrlMusicPageState {
        id: music
        objectName: "urlMusicState"
        Component.onCompleted: load_musicurl()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.height
        clip: true

        Column {
            id: column
            width: parent.width
            spacing: 6

            BackRow { id: backRow; trailingText: "*加载慢..." }

            TextField {
                objectName: "addressField"
                x: 8
                width: parent.width - 8 - Style.edge
                implicitHeight: 36
                leftPadding: 6
                rightPadding: 6
                topPadding: 0
                bottomPadding: 0
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 12
                placeholderText: "请输入网络音乐路径"
                Accessible.name: "请输入网络音乐路径"
                selectByMouse: true
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                text: music.address
                onTextChanged: music.address = text
                background: Rectangle {
                    radius: 4
                    color: "transparent"
                    border.width: parent.activeFocus ? 2 : 1
                    border.color: parent.activeFocus ? parent.Material.accentColor : "#9e9e9e"
                }
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12
                RaisedButton {
                    objectName: "saveButton"
                    text: "保存"
                    onClicked: music.save()
                }
                RaisedButton {
                    objectName: "playButton"
                    text: "播放"
                    onClicked: music.play()
                }
            }
        }
    }
}
