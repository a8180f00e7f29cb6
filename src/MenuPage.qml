import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Zanbo

// The menu: the settings hub opened by a right click on the wooden fish.
FittedPage {
    id: page
    objectName: "menuPage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    MenuPageState {
        id: menu
        objectName: "menuPageState"
        Component.onCompleted: loadSettings()
    }

    // Coming back from a page above (the picture page) redraws, which re-reads the picture name.
    StackView.onActivating: menu.redraw()

    Flickable {
        id: flick
        objectName: "menuList"
        anchors.fill: parent
        contentHeight: entries.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator { objectName: "menuScrollIndicator" }

        Column {
            id: entries
            width: flick.width

            BackRow {
                id: backRow
                title: "< 返回"
                IconButton {
                    objectName: "exitButton"
                    name: "退出"
                    icon.source: "qrc:/assets/icons/clear.png"
                    onClicked: menu.exitProgram()
                }
            }

            ExpandableSection {
                objectName: "textSection"
                title: "文字  +1"
                subtitle: "支持滑动下拉"
                titleSize: 20
                titleLineHeight: 20

                ListRow {
                    objectName: "customTextRow"
                    title: "   前100次"
                    trailingText: menu.customText
                    onClicked: menu.openTextPage()
                }
                ListRow {
                    objectName: "wordListRow"
                    title: menu.wordListTitle
                    trailingText: "Json"
                    onClicked: Navigator.push("pageview/MyTableLayoutPage.qml")
                }
                ListRow {
                    objectName: "stayRow"
                    title: "停留"
                    trailingText: "开发中..."
                }
            }

            ListRow {
                objectName: "imageRow"
                title: "图片"
                rowHeight: 40
                trailingText: menu.imageName
                onClicked: menu.openImagePage()
            }

            ListRow {
                objectName: "dataRow"
                title: "数据"
                subtitle: menu.lightSubtitle
                rowHeight: 40
                ToggleSwitch {
                    objectName: "dataSwitch"
                    checked: menu.light
                    Accessible.name: "数据"
                    onToggled: menu.lightSwitchToggled(checked)
                }
            }

            ExpandableSection {
                objectName: "soundSection"
                title: "敲击声"

                ListRow {
                    objectName: "soundRow"
                    title: menu.soundTitle
                    rowHeight: 40
                    ToggleSwitch {
                        objectName: "soundSwitch"
                        checked: menu.soundOn
                        enabled: false
                        Accessible.name: "敲击声"
                    }
                }
                Item { width: 1; height: 10 }
                ListRow {
                    objectName: "sourceRow"
                    title: "音频"
                    trailingText: menu.sourceKind
                    onClicked: Navigator.push("pageview/musicSubPage.qml")
                }
                ListRow {
                    objectName: "speedRow"
                    title: "播放速度"
                    trailingText: menu.speedText
                    onClicked: Navigator.push("models/SpeedSettingPage.qml")
                }
            }

            ExpandableSection {
                objectName: "helpMeSection"
                title: "帮我敲"

                ListRow {
                    objectName: "helpMeRow"
                    title: menu.helpMeTitle
                    rowHeight: 30
                    ToggleSwitch {
                        objectName: "helpMeSwitch"
                        checked: menu.helpMe
                        Accessible.name: "帮我敲"
                        onToggled: menu.helpMeSwitchToggled(checked)
                    }
                }
                ListRow {
                    objectName: "timerRow"
                    title: "定时任务"
                    trailingText: "开发中..."
                }
                ListRow {
                    objectName: "heartbeatRow"
                    title: "跟随心跳"
                    trailingText: "开发中..."
                }
            }

            ListRow {
                objectName: "statsRow"
                title: "*统计 beta"
                trailingText: menu.countText
                fitTrailing: true
                onClicked: Navigator.push("pageview/TapCountPage.qml")
            }

            ListRow {
                objectName: "moreRow"
                title: "更多"
                onClicked: Navigator.push("pageview/MorePage.qml")
                IconImage {
                    objectName: "moreIcon"
                    source: "qrc:/assets/icons/commit.png"
                    sourceSize: Qt.size(20, 20)
                    color: "#616161"
                    Accessible.name: "打开"
                }
            }
        }
    }
}
