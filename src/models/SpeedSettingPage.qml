import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zanbo

// The speed page: a slider over the seven speeds and a save button, its only way out.
Page {
    id: page
    objectName: "speedPage"

    SpeedSettingPageState {
        id: speedState
        objectName: "speedPageState"
        Component.onCompleted: loadSpeedMultiplier()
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
                from: speedState.minimum
                to: speedState.maximum
                stepSize: speedState.step
                snapMode: Slider.SnapAlways
                value: speedState.speed
                Accessible.name: "敲击速度"
                onMoved: speedState.speed = value

                ToolTip {
                    objectName: "speedValueLabel"
                    parent: slider.handle
                    visible: slider.pressed
                    text: speedState.speedText
                }
            }
        }
    }

    ActionButton {
        objectName: "speedSaveButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 4
        name: "保存"
        icon.source: "qrc:/assets/icons/save.png"
        onClicked: speedState.saveSpeedMultiplier()
    }
}
