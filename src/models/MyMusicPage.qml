import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import Zanbo

// A local audio file as the strike sound: typed or picked, checked by a one-second preview.
FittedPage {
    id: page
    objectName: "MyMusicPage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    MyMusicPageState {
        id: music
        objectName: "localMusicState"
        Component.onCompleted: loadMusicPath()
    }

    // Where the desktop has no file dialog of its own, Qt's dialog opens in this window instead
    // of inside the little fish window.
    Window {
        id: dialogWindow
        objectName: "musicFileDialogWindow"
        transientParent: page.Window.window
        flags: Qt.Dialog | Qt.WindowStaysOnTopHint
        title: "打开音乐文件"
        width: 640
        height: 460
        minimumWidth: 420
        minimumHeight: 320
        color: Material.dialogColor
    }

    DialogHost {
        id: dialogHost
        window: dialogWindow
        dialog: fileDialog
        filterLabel: music.filterLabel
        filterDelegate: Component {
            MenuItem {
                objectName: "filterItem"
                width: ListView.view ? ListView.view.width : implicitWidth
                text: music.filterLabel
            }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "musicFileDialog"
        parentWindow: dialogWindow
        fileMode: FileDialog.OpenFile
        nameFilters: music.nameFilters
        options: FileDialog.HideNameFilterDetails
        onAccepted: music.pickMusic(selectedFile)
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.height
        clip: true

        Column {
            id: column
            width: parent.width
            spacing: 6

            BackRow { id: backRow; trailingText: "(录音开发中)" }

            TextField {
                objectName: "pathField"
                x: 8
                width: parent.width - 8 - Style.edge
                implicitHeight: 36
                leftPadding: 6
                rightPadding: 6
                topPadding: 0
                bottomPadding: 0
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 12
                placeholderText: "请输入本地音乐路径"
                Accessible.name: "请输入本地音乐路径"
                selectByMouse: true
                text: music.path
                onTextChanged: music.path = text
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
                    objectName: "openButton"
                    text: "打开"
                    onClicked: dialogHost.open()
                }
            }
        }
    }
}
