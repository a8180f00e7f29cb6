import QtQuick

// The overlay layer above all pages: the floating texts of the strikes.
Item {
    objectName: "overlayLayer"
}
