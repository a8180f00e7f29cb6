import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls
import QtQuick.Controls.Material

// One row of a settings list: title, optional subtitle, optional right-hand text, and any
// controls placed inside it (they go to the right end; `leading` items go before the title).
// Built on the template, not the style's delegate: its vertical padding and ripple do not fit a
// 40-pixel row under the software renderer.
T.ItemDelegate {
    id: row
    property string title
    property string subtitle
    property string trailingText
    property int rowHeight: 0
    property int titleSize: 14
    // Line height of the title; the fonts' own (CJK fonts add a third of the size) would not let
    // a title and a subtitle share a 40-pixel row.
    property real titleLineHeight: Math.round(titleSize * 1.3)
    // Titles that must be read whole (a count) shrink to fit, down to 10 pixels, then wrap.
    property bool fitTitle: false
    // A right-hand text that must be read whole (a count) takes the room it needs, down to half
    // the row for the title, and shrinks to 9 pixels, then wraps, when even that is too little.
    property bool fitTrailing: false
    // Subtitles that must be read whole (a count and its level) wrap instead of being elided.
    property bool wrapSubtitle: false
    // Some text of the row is cut off (elided): the page may offer it whole (WholeText).
    readonly property bool cut: titleLabel.truncated || subtitleLabel.truncated || trailingLabel.truncated
    default property alias trailing: trailer.data
    property alias leading: leader.data

    width: ListView.view ? ListView.view.width : (parent ? parent.width : implicitWidth)
    implicitWidth: 160
    implicitHeight: rowHeight > 0 ? rowHeight
                  : Math.max(40, Math.ceil(Math.max(texts.implicitHeight, content.hasTrailingText ? trailingLabel.implicitHeight : 0)) + 8)
    // Reached by Tab and the arrow keys; a click leaves the keyboard focus where it was.
    focusPolicy: Qt.TabFocus
    padding: 0
    leftPadding: 8
    // Keeps the right-hand part clear of the page's scroll indicator.
    rightPadding: Style.edge
    Accessible.name: title

    // A plain press highlight: the style's ripple is not clipped to the row by the software
    // renderer and would spill over the neighbouring rows.
    background: Rectangle {
        color: row.down ? "#1f000000" : (row.hovered ? "#0a000000" : "transparent")
    }

    FocusRing {}

    contentItem: Item {
        id: content
        readonly property real gap: 4
        readonly property bool hasLeader: leader.children.length > 0
        readonly property bool hasTrailingText: row.trailingText !== ""
        // Room for the title column and the right-hand text together. Widths are measured, not
        // read from the labels: a label whose width is bound does not report its natural width.
        readonly property real room: width - (hasLeader ? leader.width + gap : 0)
                                     - (trailer.width > 0 ? trailer.width + gap : 0)
                                     - (hasTrailingText ? gap : 0)
        readonly property real titleWanted: row.fitTitle ? room
                                            : Math.ceil(Math.max(titleMetrics.advanceWidth, row.wrapSubtitle ? 0 : subtitleMetrics.advanceWidth))
        readonly property real trailingWanted: hasTrailingText ? Math.ceil(trailingMetrics.advanceWidth) : 0
        // When both do not fit, each keeps at least half, and the shorter keeps all it needs; a
        // right-hand text that must be read whole leaves the title half the room at most.
        readonly property real titleWidth: row.fitTrailing ? Math.max(Math.min(titleWanted, room / 2), room - trailingWanted)
                                         : titleWanted + trailingWanted <= room ? (hasTrailingText ? titleWanted : room)
                                         : trailingWanted <= room / 2 ? room - trailingWanted
                                         : titleWanted <= room / 2 ? titleWanted : room / 2
        readonly property real trailingWidth: Math.max(0, Math.min(trailingWanted, room - titleWidth))
        // The title's size when it must fit: as large as the room allows, within 10 and titleSize.
        readonly property int fittedSize: titleMetrics.advanceWidth <= titleWidth ? row.titleSize
                                          : Math.max(10, Math.floor(row.titleSize * titleWidth / titleMetrics.advanceWidth))
        readonly property int trailingSize: !row.fitTrailing || trailingMetrics.advanceWidth <= trailingWidth ? 12
                                            : Math.max(9, Math.floor(12 * trailingWidth / trailingMetrics.advanceWidth))

        TextMetrics {
            id: titleMetrics
            font.pixelSize: row.titleSize
            text: row.title
        }
        TextMetrics {
            id: subtitleMetrics
            font.pixelSize: 11
            text: row.subtitle
        }
        TextMetrics {
            id: trailingMetrics
            font.pixelSize: 12
            text: row.trailingText
        }

        Row {
            id: leader
            spacing: 0
            visible: content.hasLeader
            anchors.verticalCenter: parent.verticalCenter
        }

        Column {
            id: texts
            x: content.hasLeader ? leader.width + content.gap : 0
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, content.titleWidth)
            Label {
                id: titleLabel
                objectName: "rowTitle"
                width: parent.width
                text: row.title
                font.pixelSize: row.fitTitle ? content.fittedSize : row.titleSize
                lineHeightMode: Text.FixedHeight
                lineHeight: row.fitTitle ? Math.round(content.fittedSize * 1.3) : row.titleLineHeight
                verticalAlignment: Text.AlignVCenter
                elide: row.fitTitle ? Text.ElideNone : Text.ElideRight
                wrapMode: row.fitTitle ? Text.WrapAnywhere : Text.NoWrap
                maximumLineCount: row.fitTitle ? 4 : 1
                color: row.enabled ? "#212121" : "#9e9e9e"
            }
            Label {
                id: subtitleLabel
                objectName: "rowSubtitle"
                width: parent.width
                text: row.subtitle
                visible: row.subtitle !== ""
                font.pixelSize: 11
                lineHeightMode: Text.FixedHeight
                lineHeight: 14
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                wrapMode: row.wrapSubtitle ? Text.Wrap : Text.NoWrap
                maximumLineCount: row.wrapSubtitle ? 3 : 1
                color: "#757575"
            }
        }

        Label {
            id: trailingLabel
            objectName: "rowTrailingText"
            text: row.trailingText
            visible: content.hasTrailingText
            width: content.trailingWidth
            x: content.width - (trailer.width > 0 ? trailer.width + content.gap : 0) - width
            // Beside a one-line title with no subtitle it stands on the title's baseline, as the
            // next word of that line would (centred, a smaller text in another font sits high);
            // else it is centred in the row.
            readonly property bool onBaseline: row.subtitle === "" && titleLabel.lineCount === 1 && lineCount <= 1
            y: onBaseline ? texts.y + titleLabel.y + titleLabel.baselineOffset - baselineOffset
                          : (content.height - height) / 2
            horizontalAlignment: Text.AlignRight
            font.pixelSize: content.trailingSize
            lineHeightMode: Text.FixedHeight
            lineHeight: Math.round(content.trailingSize * 1.34)
            verticalAlignment: Text.AlignVCenter
            elide: row.fitTrailing ? Text.ElideNone : Text.ElideRight
            wrapMode: row.fitTrailing ? Text.WrapAnywhere : Text.NoWrap
            maximumLineCount: row.fitTrailing ? 3 : 1
            color: "#616161"
        }

        Row {
            id: trailer
            spacing: 0
            x: content.width - width
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
