import QtQuick
import QtQuick.Controls
import Zanbo

// The more page: sponsor, version, about, and the ranking that is not there yet.
FittedPage {
    id: page
    objectName: "morePage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    MorePageState { id: more; objectName: "morePageState" }

    component ForwardArrow: Image {
        width: 20
        height: 20
        source: "qrc:/assets/icons/arrow_forward.png"
        sourceSize: Qt.size(40, 40)
        Accessible.role: Accessible.Graphic
        Accessible.name: "前往"
    }

    Flickable {
        id: flick
        objectName: "moreScroll"
        anchors.fill: parent
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column
            width: flick.width

            BackRow { id: backRow }

            ListRow {
                objectName: "sponsorRow"
                title: "赞助"
                subtitle: "开发者"
                onClicked: more.openSponsorPage()
                ForwardArrow { objectName: "sponsorArrow" }
            }
            ListRow {
                objectName: "updateRow"
                title: "更新"
                subtitle: "当前版本:v2.0"
                onClicked: more.openVersionPage()
                ForwardArrow { objectName: "updateArrow" }
            }
            ListRow {
                objectName: "aboutRow"
                title: "关于"
                subtitle: "软件协议"
                onClicked: more.openAboutPage()
                ForwardArrow { objectName: "aboutArrow" }
            }
            // Not built yet: tapping it changes nothing.
            ListRow {
                objectName: "rankingRow"
                title: "排行榜"
                subtitle: "更多功能开发中"
                ForwardArrow { objectName: "rankingArrow" }
            }
        }
    }
}
