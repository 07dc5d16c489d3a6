#pragma once

#include "engine/channel_messenger.h"
#include "engine/engine_view.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

namespace tl {

// What the engine hands the application's entry point. The application parents the objects that live
// as long as it runs to this context: they are deleted when the engine shuts down, after the root view
// and before the QML engine.
class EngineContext : public QObject {
    Q_OBJECT

public:
    EngineContext(QStringList arguments, QString assetsPath, ChannelMessenger& messenger, EngineView& view,
                  QQmlEngine& qmlEngine)
        : arguments_(std::move(arguments)), assetsPath_(std::move(assetsPath)), messenger_(messenger), view_(view),
          qmlEngine_(qmlEngine) {}

    // The entry arguments of the engine project.
    const QStringList& arguments() const { return arguments_; }
    // The absolute path of the application's assets folder.
    const QString& assetsPath() const { return assetsPath_; }
    // The application's side of the messenger: calls to the host's channels and the host's pushes.
    ChannelMessenger& messenger() const { return messenger_; }
    // The window; the application's root view goes in with EngineView::setRootItem.
    EngineView& view() const { return view_; }
    QQmlEngine& qmlEngine() const { return qmlEngine_; }

private:
    QStringList arguments_;
    QString assetsPath_;
    ChannelMessenger& messenger_;
    EngineView& view_;
    QQmlEngine& qmlEngine_;
};

// The application library's entry point, exported with C linkage:
//   extern "C" void tl_start_application(tl::EngineContext* context);
// It runs on the main thread from the event loop, after the host has set up its window and channels.
// An exception that leaves it ends the program (ViewController::entryFailed).
using AppEntryPoint = void (*)(EngineContext* context);
inline constexpr char kDefaultEntryPoint[] = "tl_start_application";

}  // namespace tl
