import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material

// The radio button at the left end of a choice row; hover and press shade drawn around it.
T.RadioButton {
    id: control
    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    focusPolicy: Qt.TabFocus

    indicator: Item {
        anchors.fill: parent
        Rectangle {
            anchors.centerIn: parent
            width: 28
            height: 28
            radius: 14
            color: control.down ? "#29000000" : control.hovered ? "#14000000" : "transparent"
        }
        Rectangle {
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: 9
            color: "transparent"
            border.width: 2
            border.color: control.checked ? control.Material.accentColor : "#757575"
            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                color: control.Material.accentColor
                visible: control.checked
            }
        }
    }

    contentItem: Item {}

    FocusRing { radius: width / 2 }
}
