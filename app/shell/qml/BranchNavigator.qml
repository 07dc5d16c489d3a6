// The pages of one branch: all kept alive, only the top one shown.
import QtQuick
import Glimmerhold.Shell

Item {
    id: navigator
    required property var stack
    required property var colors

    Repeater {
        model: navigator.stack
        delegate: RoutePage {
            required property var page
            required property int index
            anchors.fill: parent
            route: page
            visible: index === navigator.stack.count - 1
            RoutedScreen {
                anchors.fill: parent
                page: parent.page
                colors: navigator.colors
            }
        }
    }
}
