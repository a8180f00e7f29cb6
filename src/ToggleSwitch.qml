import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material

// A compact switch that reads on a white page in either position: a grey track with an outlined
// knob when off, the accent colour when on, paler when disabled.
T.Switch {
    id: control
    implicitWidth: 44
    implicitHeight: 24
    padding: 0
    focusPolicy: Qt.TabFocus

    indicator: Item {
        property alias handle: knob
        x: (control.width - width) / 2
        y: (control.height - height) / 2
        width: 36
        height: 20

        Rectangle {
            objectName: "switchTrack"
            anchors.verticalCenter: parent.verticalCenter
            x: 2
            width: parent.width - 4
            height: 12
            radius: 6
            color: control.checked ? Qt.lighter(control.Material.accentColor, control.enabled ? 1.6 : 1.9)
                                   : (control.enabled ? "#9e9e9e" : "#d6d6d6")
        }
        // Hover and press shade, around the knob.
        Rectangle {
            x: knob.x - 2
            y: knob.y - 2
            width: knob.width + 4
            height: width
            radius: width / 2
            color: control.down ? "#29000000" : control.hovered ? "#14000000" : "transparent"
        }
        Rectangle {
            id: knob
            objectName: "switchKnob"
            y: 2
            x: control.visualPosition * (parent.width - width - 4) + 2
            width: 16
            height: 16
            radius: 8
            color: control.checked ? (control.enabled ? control.Material.accentColor : Qt.lighter(control.Material.accentColor, 1.5))
                                   : "white"
            border.width: control.checked ? 0 : 1
            border.color: control.enabled ? "#616161" : "#bdbdbd"
            Behavior on x { enabled: !control.down; NumberAnimation { duration: 120 } }
        }
    }

    contentItem: Item {}

    FocusRing { anchors.margins: 0; radius: height / 2 }
}
