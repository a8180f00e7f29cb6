// The Material style's shadow, drawn flat where the software renderer cannot draw Qt's effect.
import QtQuick

// Stands in for the Material style's elevation shadow when the software renderer draws the
// window: that renderer cannot run shader effects, so the shadowed control (raised buttons,
// switch handles, dialogs, sheets) would vanish. This draws the control itself, without shadow.
Item {
    id: effect
    property var source
    property int elevation: 0
    property bool fullWidth: false
    property bool fullHeight: false

    ShaderEffectSource {
        anchors.fill: parent
        sourceItem: effect.source ? effect.source.sourceItem : null
    }
}
