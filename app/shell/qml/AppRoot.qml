// The root view: the theme of the chosen brightness around the shell and, above it, the viewer.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Glimmerhold.Shell

AppRootState {
    id: root
    objectName: "app-root"

    Material.theme: root.dark ? Material.Dark : Material.Light
    Material.background: root.colors.background
    Material.foreground: root.colors.foreground
    Material.primary: root.colors.primary
    Material.accent: root.colors.primary

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: root.colors.background
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
    }

    RoutePage {
        anchors.fill: parent
        route: root.router.shellRoute
        AppShell {
            anchors.fill: parent
            router: root.router
            colors: root.colors
        }
    }

    // The viewer covers the shell; the shell stays painted beneath it while it fades.
    Repeater {
        model: root.router.viewer
        delegate: RoutePage {
            required property var page
            anchors.fill: parent
            route: page
            opacity: 0
            Component.onCompleted: opacity = 1
            Behavior on opacity { NumberAnimation { duration: 200 } }
            RoutedScreen {
                anchors.fill: parent
                page: parent.page
                colors: root.colors
            }
        }
    }
}
