import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zanbo

// The speed page: a slider over the seven speeds and a save button, its only way out.
FittedPage {
    id: page
    objectName: "speedPage"
    // Escape leaves as the save button does, the page's only way out.
    Keys.onEscapePressed: speedState.saveSpeedMultiplier()

    SpeedSettingPageState {
        id: speedState
        objectName: "speedPageState"
        Component.onCompleted: loadSpeedMultiplier()
    }

    // First in the page, so Tab reaches it first as a reader does (it floats over the top right
    // corner); drawn above the body.
    ActionButton {
        objectName: "speedSaveButton"
        z: 1
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 2
        anchors.rightMargin: Style.edge
        // Small enough to stay above the speed text, which starts 34 pixels down.
        width: 32
        height: 32
        name: "保存"
        icon.source: "qrc:/assets/icons/save.png"
        onClicked: speedState.saveSpeedMultiplier()
    }

    Flickable {
        id: flick
        objectName: "speedBody"
        anchors.fill: parent
        contentHeight: body.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            width: flick.width

            Item { width: 1; height: 34 }

            Label {
                objectName: "speedLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: speedState.label
                font.pixelSize: 24
            }

            Slider {
                id: slider
                objectName: "speedSlider"
                width: parent.width
                leftPadding: Style.edge + 4
                rightPadding: Style.edge + 4
                from: speedState.minimum
                to: speedState.maximum
                stepSize: speedState.step
                snapMode: Slider.SnapAlways
                // Reached by Tab; the arrow keys then move it a step.
                focusPolicy: Qt.TabFocus
                value: speedState.speed
                Accessible.name: "敲击速度"
                onMoved: speedState.speed = value

                // The track runs from the handle's centre at one end to its centre at the other,
                // so the filled part ends under the handle's centre at every speed (the style's
                // track spans the whole width: past the handle at 2.0, left of it at 0.5).
                background: Item {
                    x: slider.leftPadding
                    y: slider.topPadding + (slider.availableHeight - height) / 2
                    implicitWidth: 200
                    implicitHeight: 4
                    width: slider.availableWidth
                    height: 4
                    Rectangle {
                        objectName: "speedTrack"
                        x: slider.handle.width / 2
                        width: parent.width - slider.handle.width
                        height: parent.height
                        readonly property color accent: slider.Material.accentColor
                        color: Qt.rgba(accent.r, accent.g, accent.b, 0.33)
                        Rectangle {
                            objectName: "speedTrackFill"
                            width: slider.visualPosition * parent.width
                            height: parent.height
                            color: parent.accent
                        }
                    }
                }

                // The style's handle carries a ripple that the software renderer draws in the
                // window's corner; this one shades its own place while hovered or pressed.
                handle: Item {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + (slider.availableHeight - height) / 2
                    implicitWidth: 24
                    implicitHeight: 24
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: slider.pressed ? "#29000000" : slider.hovered ? "#14000000" : "transparent"
                    }
                    FocusRing { control: slider; anchors.margins: 0; radius: width / 2 }
                    Rectangle {
                        anchors.centerIn: parent
                        width: slider.pressed ? 16 : 14
                        height: width
                        radius: width / 2
                        color: slider.Material.accentColor
                    }
                }
            }

            // The value while the slider is held: under the handle, clear of the text above.
            Item {
                width: parent.width
                height: 24
                Rectangle {
                    objectName: "speedValueLabel"
                    property string text: speedState.speedText
                    visible: slider.pressed
                    readonly property real handleCentre: slider.handle.x + slider.handle.width / 2
                    x: Math.max(2, Math.min(parent.width - width - 2, handleCentre - width / 2))
                    width: valueText.implicitWidth + 12
                    height: 20
                    radius: 4
                    color: slider.Material.accentColor
                    Label {
                        id: valueText
                        anchors.centerIn: parent
                        text: parent.text
                        color: "white"
                        font.pixelSize: 12
                    }
                }
            }
        }
    }
}
