#pragma once

#include "engine/engine_project.h"
#include "engine/view_controller.h"
#include "runner/main_thread_dispatcher.h"
#include "runner/media_channel.h"
#include "runner/power_channel.h"

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>

namespace tl {

// The host's main window: the engine's view with the application in it, and what the host serves
// beside it. It opens hidden and shows itself after the engine's first frame; when it has been
// closed it tears its content down in a fixed order.
class EngineWindow : public QObject {
    Q_OBJECT

public:
    explicit EngineWindow(EngineProject project);
    // Tears down whatever content still exists.
    ~EngineWindow() override;

    // Creates the engine and its hidden view of `size` logical pixels at `origin`, titled `title`, and
    // the host's services around it; the window shows itself at the engine's first frame. False (with
    // nothing left created) when the engine or its view cannot be created.
    bool open(const QString& title, QPoint origin, QSize size);
    // Shows the window normally; gives whether it was visible before.
    bool show();
    // When set, the event loop ends once the window has been closed and its content torn down.
    void setQuitOnClose(bool quit) { quitOnClose_ = quit; }
    // Restores the window when it is minimized, else shows it; then raises and activates it.
    void bringToFront();
    // Asks the window to close, as the window manager's close button does: the application may hold it back.
    void requestClose();

    EngineView* view() const { return controller_ ? &controller_->view() : nullptr; }

private:
    bool createContent(QSize size);
    void destroyContent();
    void onClosed();
    void onEntryFailed();

    EngineProject project_;
    std::unique_ptr<ViewController> controller_;
    std::unique_ptr<MainThreadDispatcher> dispatcher_;
    std::unique_ptr<MediaChannel> media_;
    std::unique_ptr<PowerChannel> power_;
    bool quitOnClose_ = false;
};

}  // namespace tl
