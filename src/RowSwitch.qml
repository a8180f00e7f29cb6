import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// A compact switch for the right end of a row. Its handle has no shadow: the style draws the
// shadow through a shader effect, and the software renderer then leaves the handle out.
Switch {
    id: control
    topPadding: 0
    bottomPadding: 0
    leftPadding: 4
    rightPadding: 4

    indicator: SwitchIndicator {
        x: control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        control: control
        Material.elevation: 0
    }
}
