// The host program: keeps one instance, opens the main window with the application in it, and runs
// the event loop until the window has been closed.
#include "engine/engine_application.h"
#include "engine/engine_project.h"
#include "runner/application_identity.h"
#include "runner/close_signal_notifier.h"
#include "runner/engine_window.h"
#include "runner/entry_arguments.h"
#include "runner/single_instance.h"
#include "runner/window_placement.h"

int main(int argc, char** argv) {
    // Copied before QGuiApplication takes its own options out of argv.
    const QStringList arguments = tl::collectEntryArguments(argc, argv);

    tl::EngineApplication application(argc, argv);
    tl::describeApplication();
    // The window's own teardown ends the event loop.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    tl::SingleInstance instance;
    if (!instance.claim()) return 0;

    tl::EngineProject project = tl::EngineProject::fromBaseFolder(QStringLiteral("data"));
    project.entryArguments = arguments;
    tl::EngineWindow window(project);

    const tl::WindowPlacement placement = tl::WindowPlacement::onPrimaryScreen();
    if (!window.open(QStringLiteral("Brindel Glimmerhold"), QPoint(placement.x, placement.y),
                     QSize(placement.width, placement.height))) {
        return 1;
    }
    window.setQuitOnClose(true);
    QObject::connect(&instance, &tl::SingleInstance::showRequested, &window, &tl::EngineWindow::bringToFront);
    instance.listen();
    tl::CloseSignalNotifier closeSignal;
    QObject::connect(&closeSignal, &tl::CloseSignalNotifier::closeRequested, &window, &tl::EngineWindow::requestClose);
    // Logging out of the desktop session closes the window the same way.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, &tl::EngineWindow::requestClose);

    return QGuiApplication::exec();
}
