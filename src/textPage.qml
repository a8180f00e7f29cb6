import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zanbo

// The floating text page: edits the custom text; every change goes to the opener's callback.
FittedPage {
    id: page
    objectName: "textPage"
    // Escape leaves as "保存" does, the page's only way out.
    Keys.onEscapePressed: textState.save()
    property string initialText
    property QtObject callback

    TextPageState {
        id: textState
        objectName: "textPageState"
        callback: page.callback
        initialText: page.initialText
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: Style.edge
        anchors.topMargin: 6
        anchors.bottomMargin: 4
        spacing: 0

        TextField {
            id: field
            objectName: "textField"
            Layout.fillWidth: true
            text: textState.initialText
            validator: textState.validator
            placeholderText: "最大:15 仅允许中英文"
            font.pixelSize: 13
            leftPadding: 8
            rightPadding: 8
            Accessible.name: "文字"
            // Outlined and filled.
            background: Rectangle {
                implicitHeight: 36
                radius: 4
                color: "#f2f2f2"
                border.width: field.activeFocus ? 2 : 1
                border.color: field.activeFocus ? field.Material.accentColor : "#9e9e9e"
            }
            onTextChanged: textState.contentChanged(text)
        }

        Item { Layout.preferredHeight: 10 }

        RaisedButton {
            objectName: "saveButton"
            Layout.alignment: Qt.AlignHCenter
            text: "保存"
            onClicked: textState.save()
        }

        Item { Layout.preferredHeight: 4 }

        ListView {
            objectName: "hintList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: ["英文逗号,隔开", "每个词语不超3字符", "若异常,请恢复默认"]
            delegate: Label {
                objectName: "hintRow_" + index
                width: ListView.view.width
                height: 20
                verticalAlignment: Text.AlignVCenter
                text: modelData
                font.pixelSize: 12
                lineHeightMode: Text.FixedHeight
                lineHeight: 16
                elide: Text.ElideRight
            }
        }
    }
}
