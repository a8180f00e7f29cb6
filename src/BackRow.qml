import QtQuick
import QtQuick.Controls
import Zanbo

// The first row of most pages: pops the page.
ListRow {
    objectName: "backRow"
    title: "<返回"
    rowHeight: 40
    onClicked: Navigator.pop()
}
