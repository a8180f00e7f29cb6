import QtQuick
import QtQuick.Controls
import Zanbo

// A page of the stack: every page but the wooden fish. Below the reference side it is laid out
// at that side and drawn scaled down to the window, so a small window (a high display scale, a
// small display) shows the same rows and whole texts as the reference window does; from the
// reference side up it is laid out at the window's own size.
Page {
    id: page
    // The page layer's scale: lengths inside the page are in page units, fit window pixels each.
    readonly property real fit: StackView.view ? Style.pageScale(StackView.view.width, StackView.view.height) : 1

    width: StackView.view ? StackView.view.width / fit : implicitWidth
    height: StackView.view ? StackView.view.height / fit : implicitHeight
    scale: fit
    transformOrigin: Item.TopLeft

    // The page on top holds the keyboard: Escape and Tab work at once, and again when the page
    // above it is gone, on the control that had the focus then.
    StackView.onActivated: forceActiveFocus()
}
