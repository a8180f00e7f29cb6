import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One row of a settings list: title, optional subtitle, optional right-hand text, and any
// controls placed inside it (they go to the right end; `leading` items go before the title).
ItemDelegate {
    id: row
    property string title
    property string subtitle
    property string trailingText
    property int rowHeight: 0
    property int titleSize: 14
    default property alias trailing: trailer.data
    property alias leading: leader.data

    width: ListView.view ? ListView.view.width : (parent ? parent.width : implicitWidth)
    implicitHeight: rowHeight > 0 ? rowHeight : Math.max(40, column.implicitHeight + 8)
    padding: 0
    leftPadding: 8
    rightPadding: 4
    Accessible.name: title

    // A plain press highlight: the style's ripple is not clipped to the row by the software
    // renderer and would spill over the neighbouring rows.
    background: Rectangle {
        color: row.down ? "#1f000000" : (row.hovered ? "#0a000000" : "transparent")
    }

    contentItem: RowLayout {
        spacing: 4
        Row {
            id: leader
            spacing: 0
            visible: children.length > 0
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            id: column
            spacing: 0
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Label {
                objectName: "rowTitle"
                text: row.title
                font.pixelSize: row.titleSize
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "rowSubtitle"
                text: row.subtitle
                visible: row.subtitle !== ""
                font.pixelSize: 11
                color: "#757575"
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: "rowTrailingText"
            text: row.trailingText
            visible: row.trailingText !== ""
            font.pixelSize: 12
            color: "#616161"
            Layout.alignment: Qt.AlignVCenter
        }
        Row {
            id: trailer
            spacing: 0
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
