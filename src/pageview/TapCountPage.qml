import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanbo

// The tap statistics page: the count with its level, hand edits, copy, and a fresh wooden fish
// view that counts on from the edited value.
FittedPage {
    id: page
    objectName: "tapCountPage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    TapCountPageState {
        id: tapCount
        objectName: "tapCountState"
        Component.onCompleted: loadTapCount()
    }

    Flickable {
        objectName: "tapCountScroll"
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: parent.width

            BackRow {
                id: backRow
                IconButton {
                    objectName: "exitButton"
                    name: "退出"
                    icon.source: "qrc:/assets/icons/exit.png"
                    onClicked: Navigator.pop()
                }
            }

            ListRow {
                objectName: "resultRow"
                title: "Copy"
                subtitle: tapCount.summary
                wrapSubtitle: true
                IconButton {
                    objectName: "copyButton"
                    name: "复制结果"
                    icon.source: "qrc:/assets/icons/copy.png"
                    onClicked: tapCount.copyResultToClipboard()
                }
            }

            ListRow {
                objectName: "countRow"
                title: tapCount.countText
                fitTitle: true
                IconButton {
                    objectName: "minusButton"
                    name: "减一"
                    implicitWidth: 28
                    icon.source: "qrc:/assets/icons/remove.png"
                    onClicked: tapCount.decrementTapCount()
                }
                IconButton {
                    objectName: "plusButton"
                    name: "加一"
                    implicitWidth: 28
                    icon.source: "qrc:/assets/icons/add.png"
                    onClicked: tapCount.incrementTapCount()
                }
                IconButton {
                    objectName: "clearButton"
                    name: "清零"
                    implicitWidth: 28
                    icon.source: "qrc:/assets/icons/clear.png"
                    onClicked: tapCount.clearTapCount()
                }
            }

            Item { width: 1; height: 4 }

            RaisedButton {
                objectName: "reloadButton"
                text: "保存(加载SP)"
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: { tapCount.loadTapCount(); tapCount.navigateToSelectImageScreen() }
            }

            Item { width: 1; height: 4 }

            ListRow {
                objectName: "signRow"
                title: "正负极"
                subtitle: "开发中..."
                ToggleSwitch {
                    objectName: "signSwitch"
                    checked: false
                    enabled: false
                    topPadding: 0
                    bottomPadding: 0
                    Accessible.name: "正负极"
                }
            }
        }
    }
}
