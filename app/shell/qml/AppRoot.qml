// The root view: the theme of the chosen brightness around the shell and, above it, the viewer.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQml.Models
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

    // The viewer covers the shell. Each of its pages fades in over 200 ms; a page that leaves it fades out
    // at the pace of 300 ms for the whole way, with the shell painted beneath, and then goes. The router
    // drops a page the moment it is popped (the shell resumes at once), so the page's view is made apart
    // from the router's rows and keeps a copy of what it shows.
    Component {
        id: viewerPage
        RoutePage {
            id: shown
            objectName: "viewer-page"
            required property var page
            anchors.fill: parent
            opacity: 0
            // The page has left the router: it no longer has a route, fades out and goes.
            function close() {
                route = null;
                fadeIn.stop();
                fadeOut.duration = 300 * opacity;
                fadeOut.start();
            }
            NumberAnimation {
                id: fadeIn
                target: shown
                property: "opacity"
                to: 1
                duration: 200
                running: true
            }
            NumberAnimation {
                id: fadeOut
                target: shown
                property: "opacity"
                to: 0
                onFinished: shown.destroy()
            }
            RoutedScreen {
                anchors.fill: parent
                page: shown.page
                colors: theme
            }
        }
    }
    Instantiator {
        model: root.router.viewer
        delegate: QtObject {
            required property var page
            property Item view
        }
        onObjectAdded: (index, entry) => {
            const page = entry.page;
            entry.view = viewerPage.createObject(root, {
                route: page,
                page: {location: page.location, screen: page.screen, arguments: page.arguments}
            });
        }
        onObjectRemoved: (index, entry) => entry.view.close()
    }
}
