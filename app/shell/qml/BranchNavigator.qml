// The pages of one branch: all kept alive, only the top one shown.
pragma ComponentBehavior: Bound
import QtQuick
import Glimmerhold

Item {
    id: navigator
    required property PageStack stack
    required property var colors

    Repeater {
        model: navigator.stack
        delegate: RoutePage {
            id: shown
            required property var page
            required property int index
            anchors.fill: parent
            route: page
            visible: index === navigator.stack.count - 1
            RoutedScreen {
                anchors.fill: parent
                page: shown.page
                colors: navigator.colors
            }
        }
    }
}
