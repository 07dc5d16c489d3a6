#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

namespace tl {

class EngineView;

// The frame brightness the window is asked to draw.
enum class FrameBrightness { light, dark };
QString name(FrameBrightness brightness);

// The application's hold on its window: size limits, holding back the close, title and frame. Calls on a
// window that is gone do nothing.
class WindowManager {
public:
    explicit WindowManager(EngineView& view);
    virtual ~WindowManager() = default;

    // The smallest size the user can give the window, in logical pixels.
    void setMinimumSize(QSize logicalSize);
    // While on, a close request reaches the close listeners instead of closing the window.
    void setPreventClose(bool prevent);
    // Calls `listener` on each held-back close request while `context` lives.
    void addCloseListener(QObject* context, std::function<void()> listener);
    void close();
    // Restores the window when it is minimized, shows it and gives it the focus.
    void bringToFront();
    virtual void setTitle(const QString& title);
    // Asks the window system to draw the window's frame light or dark (the frame variant of the window
    // under X11; nothing elsewhere).
    virtual void setFrameBrightness(FrameBrightness brightness);

private:
    QPointer<EngineView> view_;
};

}  // namespace tl
