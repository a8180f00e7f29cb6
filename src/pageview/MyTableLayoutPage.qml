import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanbo

// The word list editor: one row per word, tap to edit, swipe left to remove, the add button,
// and export / import of the whole list through the clipboard.
FittedPage {
    id: page
    objectName: "wordListPage"
    // Escape goes back as the back arrow does.
    Keys.onEscapePressed: Navigator.pop()

    MyTableLayoutPageState {
        id: words
        objectName: "wordListState"
        Component.onCompleted: loadList()
        onOpenSheet: sheet.open()
        onCloseSheet: sheet.close()
        onAskRemoval: removeDialog.open()
    }

    header: ToolBar {
        id: bar
        objectName: "wordListBar"
        implicitHeight: 36
        // The style's shadow is a shader effect, which the software renderer cannot draw.
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 0
            IconButton {
                objectName: "backButton"
                foreground: bar.Material.foreground
                shade: "white"
                ring: bar.Material.foreground
                name: "返回"
                icon.source: "qrc:/assets/icons/arrow_back.png"
                onClicked: Navigator.pop()
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "exportButton"
                foreground: bar.Material.foreground
                shade: "white"
                ring: bar.Material.foreground
                name: "复制列表"
                icon.source: "qrc:/assets/icons/copy.png"
                onClicked: words.copyListToClipboard()
            }
            IconButton {
                objectName: "importButton"
                foreground: bar.Material.foreground
                shade: "white"
                ring: bar.Material.foreground
                name: "粘贴列表"
                icon.source: "qrc:/assets/icons/paste.png"
                onClicked: words.pasteFromClipboard()
            }
        }
    }

    Label {
        objectName: "emptyText"
        anchors.centerIn: parent
        visible: words.empty
        text: "列表为空"
        font.pixelSize: 14
    }

    ListView {
        id: list
        objectName: "wordList"
        anchors.fill: parent
        visible: !words.empty
        clip: true
        model: words.model
        ScrollIndicator.vertical: ScrollIndicator {}
        // Rows swiped open, or being swiped: the add button steps aside for their delete mark.
        property int swipedRows: 0
        // Room to scroll the last row clear of the add button.
        footer: Item { width: 1; height: 52 }

        delegate: SwipeDelegate {
            id: row
            objectName: "wordRow"
            required property int index
            required property string word
            readonly property bool swiped: swipe.position !== 0
            onSwipedChanged: list.swipedRows += swiped ? 1 : -1
            Component.onDestruction: if (swiped) list.swipedRows -= 1
            width: ListView.view.width
            height: 40
            focusPolicy: Qt.TabFocus
            leftPadding: 12
            // Long imported words stop short of the add button's column.
            rightPadding: 56
            topPadding: 0
            bottomPadding: 0
            text: word
            font.pixelSize: 14
            contentItem: Label {
                objectName: "wordText"
                text: row.text
                font: row.font
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            // A plain press shade: the style's ripple is drawn unclipped by the software renderer.
            background: Rectangle { color: row.down ? "#e6e6e6" : "white" }
            FocusRing {}
            onClicked: words.editListItem(index)
            swipe.onCompleted: words.requestRemoval(index)

            // Only a right-hand item: the row can be swiped towards the left and nowhere else.
            swipe.right: Rectangle {
                objectName: "deleteBackground"
                width: row.width
                height: row.height
                anchors.right: parent.right
                color: "#f44336"
                IconImage {
                    objectName: "deleteIcon"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    source: "qrc:/assets/icons/delete.png"
                    color: "white"
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "删除"
                }
            }

            Connections {
                target: removeDialog
                function onRejected() { row.swipe.close() }
            }

            Rectangle {
                objectName: "rowDivider"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: "#e0e0e0"
                visible: row.index < list.count - 1
            }
        }
    }

    ActionButton {
        objectName: "addButton"
        visible: list.swipedRows === 0
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: Style.edge
        anchors.bottomMargin: 6
        name: "添加词语"
        icon.source: "qrc:/assets/icons/add.png"
        onClicked: words.addToList()
    }

    // The add and edit sheet; its text field is shared through the state. A drawer lies over the
    // window, outside the page layer: what it holds is scaled as the page is.
    Drawer {
        id: sheet
        objectName: "wordSheet"
        edge: Qt.BottomEdge
        // Opened only by the add button or a row, never by dragging from the window's edge.
        dragMargin: 0
        modal: true
        width: page.width * page.fit
        height: sheetBody.height * page.fit + bottomPadding
        padding: 0
        bottomPadding: Qt.inputMethod.keyboardRectangle.height * page.fit
        onOpened: field.forceActiveFocus()
        background: Rectangle { color: sheet.Material.dialogColor }

        Item {
            id: sheetBody
            width: page.width
            height: sheetColumn.implicitHeight + 12
            scale: page.fit
            transformOrigin: Item.TopLeft

            ColumnLayout {
                id: sheetColumn
                x: 8
                y: 6
                width: parent.width - 16
                spacing: 2

                Label {
                    text: "内容"
                    font.pixelSize: 12
                    color: "#757575"
                }
                TextField {
                    id: field
                    objectName: "wordField"
                    Layout.fillWidth: true
                    font.pixelSize: 14
                    topPadding: 4
                    // The style draws the underline 8 pixels below the text: inside the field,
                    // clear of the message or the button beneath.
                    bottomPadding: 8
                    text: words.fieldText
                    Accessible.name: "内容"
                    onTextEdited: words.fieldText = text
                    onAccepted: words.submitSheet()
                }
                Label {
                    objectName: "wordError"
                    visible: text !== ""
                    text: words.fieldError
                    color: "#d32f2f"
                    font.pixelSize: 11
                }
                RaisedButton {
                    objectName: "sheetButton"
                    Layout.alignment: Qt.AlignRight
                    // Reached by Tab; a click leaves the focus in the field, so a refused word
                    // can be corrected.
                    focusPolicy: Qt.TabFocus
                    text: words.sheetAction
                    onClicked: words.submitSheet()
                }
            }
        }
    }

    Dialog {
        id: removeDialog
        objectName: "removeDialog"
        // Over the page, scaled as the page is.
        parent: page
        anchors.centerIn: parent
        scale: page.fit
        transformOrigin: Popup.TopLeft
        // The style's transitions grow the dialog to scale 1; these keep the page's scale.
        enter: Transition { NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; easing.type: Easing.OutCubic; duration: 150 } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; easing.type: Easing.OutCubic; duration: 150 } }
        width: Math.min(parent.width - 12, 280)
        focus: true
        modal: true
        title: "确认"
        Material.elevation: 0
        padding: 8
        topPadding: 4
        onAccepted: words.confirmRemoval()
        onRejected: words.cancelRemoval()

        header: Label {
            objectName: "removeDialogTitle"
            text: removeDialog.title
            font.pixelSize: 14
            font.bold: true
            leftPadding: 8
            topPadding: 8
            bottomPadding: 2
        }

        Label {
            objectName: "removeDialogMessage"
            width: parent.width
            text: "您确认要执行此操作吗？"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 12
        }

        footer: RowLayout {
            spacing: 0
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "cancelRemovalButton"
                text: "取消"
                onClicked: removeDialog.reject()
            }
            TextButton {
                objectName: "confirmRemovalButton"
                text: "确认"
                onClicked: removeDialog.accept()
            }
        }
    }
}
