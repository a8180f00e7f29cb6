pragma Singleton
import QtQuick

// Measures shared by every page, so rows, texts and buttons line up from page to page.
QtObject {
    // Right-hand margin of every row and text column: keeps content clear of the scroll
    // indicator (4 pixels plus its padding) that runs down the right edge while a list scrolls.
    readonly property int edge: 10
    readonly property int rowHeight: 40
}
