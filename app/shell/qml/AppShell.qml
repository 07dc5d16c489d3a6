// The shell around the branches. Until the sidebar shell is built, a plain list of the branches stands in
// for it.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimmerhold

Item {
    id: shell
    objectName: "shell"
    required property AppRouter router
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
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                // The branches, read out as a list whose current branch is selected.
                Column {
                    objectName: "shell-branch-list"
                    width: parent.width
                    spacing: 4
                    Accessible.role: Accessible.List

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
                            Accessible.role: Accessible.ListItem
                            Accessible.name: AccessibleText.withoutMnemonics(text)
                            Accessible.selectable: true
                            Accessible.selected: highlighted
                        }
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
