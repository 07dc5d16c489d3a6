// The root view: the theme of the chosen brightness around the shell and, above it, the viewer.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQml.Models
import Glimmerhold

AppRootState {
    id: root
    objectName: "app-root"

    // The palette the views paint with: a change of theme moves every colour to the new one over 200 ms.
    QtObject {
        id: theme
        // The colours of the palette's roles, by name.
        readonly property var palette: root.colors
        property color background: palette.background
        property color foreground: palette.foreground
        property color primary: palette.primary
        property color primaryForeground: palette.primaryForeground
        property color secondary: palette.secondary
        property color secondaryForeground: palette.secondaryForeground
        property color muted: palette.muted
        property color mutedForeground: palette.mutedForeground
        property color destructive: palette.destructive
        property color error: palette.error
        property color border: palette.border
        // Only the dark palette has a surface colour of its own.
        readonly property var surface: palette.surface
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

    // The routed content: the shell and the viewer above it. Pointer input on it keeps the app lock and the
    // private space from locking for idleness; until the app lock has read its record a plain cover hides it.
    ActivityWatcher {
        id: content
        objectName: "routed-content"
        anchors.fill: parent
        onActivity: root.noteUserActivity()

        RoutePage {
            anchors.fill: parent
            route: root.router.shellRoute
            AppShell {
                anchors.fill: parent
                router: root.router
                colors: theme
            }
        }
        Rectangle {
            objectName: "lock-loading-cover"
            anchors.fill: parent
            z: 1
            visible: root.lockLoading
            color: theme.background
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
            entry.view = viewerPage.createObject(content, {
                route: page,
                page: {location: page.location, screen: page.screen, arguments: page.arguments}
            });
        }
        onObjectRemoved: (index, entry) => entry.view.close()
    }
}
