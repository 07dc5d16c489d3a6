// The root view: the theme of the chosen brightness around the shell and, above it, the viewer.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Glimmerhold.Shell

AppRootState {
    id: root
    objectName: "app-root"

    // The palette the views paint with: a change of theme moves every colour to the new one over 200 ms.
    QtObject {
        id: theme
        property color background: root.colors.background
        property color foreground: root.colors.foreground
        property color primary: root.colors.primary
        property color primaryForeground: root.colors.primaryForeground
        property color secondary: root.colors.secondary
        property color secondaryForeground: root.colors.secondaryForeground
        property color muted: root.colors.muted
        property color mutedForeground: root.colors.mutedForeground
        property color destructive: root.colors.destructive
        property color error: root.colors.error
        property color border: root.colors.border
        // Only the dark palette has a surface colour of its own.
        readonly property var surface: root.colors.surface
        Behavior on background { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on foreground { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on primary { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on primaryForeground { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on secondary { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on secondaryForeground { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on muted { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on mutedForeground { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on destructive { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on error { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
        Behavior on border { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
    }

    Material.theme: root.dark ? Material.Dark : Material.Light
    Material.background: theme.background
    Material.foreground: theme.foreground
    Material.primary: theme.primary
    Material.accent: theme.primary

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: theme.background
    }

    RoutePage {
        anchors.fill: parent
        route: root.router.shellRoute
        AppShell {
            anchors.fill: parent
            router: root.router
            colors: theme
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
                colors: theme
            }
        }
    }
}
