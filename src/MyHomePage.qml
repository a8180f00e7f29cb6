import QtQuick
import QtQuick.Controls
import Zanbo

// The home screen: only the wooden fish, on a transparent page.
Page {
    objectName: "homePage"
    background: null
    StackView.onActivated: forceActiveFocus()
    WoodenFish { anchors.fill: parent; focus: true }
}
