// The shell around the branches. Until the sidebar shell is built, a plain list of the branches stands in
// for it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: shell
    objectName: "shell"
    required property var router
    required property var colors

    readonly property var branchNames: ["Library", "Transfers", "Devices", "Settings", "Recently Deleted",
        "Recently Imported", "Send && Receive", "Private Space"]

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "shell-branches"
            Layout.preferredWidth: 220
            Layout.fillHeight: true
            color: shell.colors.muted

            Column {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 4

                Label {
                    text: Window.window ? Window.window.title : ""
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pixelSize: 18
                    width: parent.width
                    wrapMode: Text.Wrap
                    color: shell.colors.foreground
                    bottomPadding: 12
                }
                Repeater {
                    model: shell.branchNames
                    delegate: ItemDelegate {
                        required property int index
                        required property string modelData
                        objectName: "nav-" + index
                        width: parent.width
                        text: modelData
                        highlighted: shell.router.currentBranch === index
                        onClicked: shell.router.goBranch(index)
                    }
                }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: shell.colors.border
        }

        // Every branch keeps its stack alive; only the current one is shown.
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: shell.router.currentBranch

            Repeater {
                model: 8
                delegate: BranchNavigator {
                    required property int index
                    stack: shell.router.branch(index)
                    colors: shell.colors
                }
            }
        }
    }
}
