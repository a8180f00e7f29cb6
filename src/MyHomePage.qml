import QtQuick
import QtQuick.Controls
import Zanbo

// The home screen: only the wooden fish, on a transparent page.
Page {
    id: home
    objectName: "homePage"
    background: null
    StackView.onActivated: forceActiveFocus()
    WoodenFish { anchors.fill: parent; focus: true; inFront: home.StackView.status === StackView.Active }
}
