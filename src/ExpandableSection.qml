import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Zanbo

// A titled section whose rows open and close when the title is tapped; closed when created.
Column {
    id: section
    property string title
    property string subtitle
    property int titleSize: 14
    property real titleLineHeight: Math.round(titleSize * 1.3)
    property bool expanded: false
    default property alias rows: body.data

    width: parent ? parent.width : implicitWidth

    ListRow {
        id: header
        objectName: section.objectName + "Header"
        width: section.width
        title: section.title
        subtitle: section.subtitle
        titleSize: section.titleSize
        titleLineHeight: section.titleLineHeight
        Accessible.role: Accessible.ButtonDropDown
        onClicked: section.expanded = !section.expanded

        IconImage {
            objectName: section.objectName + "Arrow"
            source: "qrc:/assets/icons/arrow_forward.png"
            sourceSize: Qt.size(16, 16)
            rotation: section.expanded ? -90 : 90
            color: "#616161"
            Accessible.ignored: true
        }
    }

    Column {
        id: body
        objectName: section.objectName + "Body"
        width: section.width
        visible: section.expanded
    }
}
