pragma Singleton
import QtQuick

// Measures shared by every page, so rows, texts and buttons line up from page to page.
QtObject {
    // Right-hand margin of every row and text column: keeps content clear of the scroll
    // indicator (4 pixels plus its padding) that runs down the right edge while a list scrolls.
    readonly property int edge: 10
    readonly property int rowHeight: 40
    // The window side the pages are drawn for (1920 x 1080 at 100 %). A smaller window shows
    // them laid out at this side and scaled down as a whole; a larger one lays them out anew.
    readonly property int referenceSide: 162

    // The scale of the page layer in a window of this size: 1 from the reference side up.
    function pageScale(width, height) {
        const side = Math.min(width, height)
        return side > 0 ? Math.min(1, side / referenceSide) : 1
    }
}
