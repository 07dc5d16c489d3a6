// The screen of one routed page. Screens that are not built yet show a placeholder that says so.
import QtQuick
import QtQuick.Controls

Item {
    id: routed
    required property var page
    required property var colors

    Column {
        anchors.centerIn: parent
        spacing: 8
        Label {
            objectName: "placeholder-screen"
            anchors.horizontalCenter: parent.horizontalCenter
            text: routed.page.screen
            textFormat: Text.PlainText
            font.pixelSize: 22
            color: routed.colors.foreground
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "This screen is not built yet (" + routed.page.location + ")"
            textFormat: Text.PlainText
            color: routed.colors.mutedForeground
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
