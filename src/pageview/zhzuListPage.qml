import QtQuick
import QtQuick.Controls
import Zanbo

// The sponsor page: the two payment QR codes, the site's QR code, and the way back at the end.
FittedPage {
    id: page
    objectName: "zhzuListPage"
    // Escape goes back as the back row does.
    Keys.onEscapePressed: backRow.clicked()

    ZhzuListPageState { id: sponsor; objectName: "zhzuListPageState" }

    component Caption: Label {
        x: Style.edge
        width: column.width - 2 * Style.edge
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }

    // As wide as the page, as high as the picture's proportions ask.
    component PageWideImage: Image {
        width: column.width
        height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.role: Accessible.Graphic
    }

    Flickable {
        id: flick
        objectName: "sponsorScroll"
        anchors.fill: parent
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column
            width: flick.width
            spacing: 6

            Column {
                objectName: "wechatGroup"
                width: column.width
                Caption { objectName: "scrollHint"; text: "向下滚动滑轮返回  " }
                PageWideImage {
                    objectName: "wechatPicture"
                    source: "qrc:/assets/images/wx.png"
                    Accessible.name: "测试2"
                }
                Caption { objectName: "wechatCaption"; text: "微信扫一扫 ↑" }
            }

            Column {
                objectName: "alipayGroup"
                width: column.width
                Caption { objectName: "alipayCaption"; text: "支付宝扫一扫 ↓" }
                PageWideImage {
                    objectName: "alipayPicture"
                    source: "qrc:/assets/images/alipay.png"
                    Accessible.name: "测试2"
                }
            }

            Column {
                objectName: "siteGroup"
                width: column.width
                Caption { objectName: "siteCaption"; text: "官网二维码 ↓" }
                PageWideImage {
                    objectName: "sitePicture"
                    visible: !sponsor.broken
                    source: sponsor.siteSource
                    cache: false
                    Accessible.name: "官网二维码"
                    onStatusChanged: if (status === Image.Error) sponsor.pictureFailed()
                }
                // Qt Quick has no broken-picture sign of its own.
                Rectangle {
                    objectName: "sitePictureBroken"
                    visible: sponsor.broken
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 48
                    color: "#eeeeee"
                    border.color: "#bdbdbd"
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "图片无法加载"
                    Image {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        source: "qrc:/assets/icons/broken_image.png"
                        opacity: 0.5
                    }
                }
                Caption { objectName: "supportCaption"; text: "开发不易,多多支持" }
            }

            BackRow {
                id: backRow
                objectName: "sponsorBackRow"
                subtitle: "           谢谢阅读"
                rowHeight: 0 // tall enough for the subtitle
                Image {
                    objectName: "heartBrokenIcon"
                    width: 20
                    height: 20
                    source: "qrc:/assets/icons/heart_broken.png"
                    sourceSize: Qt.size(40, 40)
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "心碎"
                }
            }
        }
    }
}
