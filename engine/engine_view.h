#pragma once

#include "engine/texture_registrar.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <vector>

namespace tl {

// The window that shows the application's root view. Besides what QQuickWindow offers it can hold
// back the window's close while the application asks for that (the close request then becomes the
// `closeRequested` signal), and it runs callbacks after its next frame.
class EngineView : public QQuickWindow {
    Q_OBJECT

public:
    explicit EngineView(TextureRegistrar* textureRegistrar = nullptr);
    ~EngineView() override;

    // Makes `root` (taken over) the root view, filling the window; an earlier root view is deleted.
    void setRootItem(QQuickItem* root);
    QQuickItem* rootItem() const { return root_; }

    // While set, a request to close the window does not close it but emits `closeRequested`.
    void setPreventClose(bool prevent);

    // Runs `callback` once, on this thread, after the view's next frame. A view that is not on screen
    // cannot present, so its next frame is the first one it has content for: once it has a root view.
    void setNextFrameCallback(std::function<void()> callback);
    // Asks for a frame soon, also when nothing changed.
    void forceRedraw();

    TextureRegistrar* textureRegistrar() const { return textureRegistrar_; }

Q_SIGNALS:
    // A close request that was held back.
    void closeRequested();
    // The window was closed; emitted from inside its close handling.
    void closed();

protected:
    bool event(QEvent* event) override;

private:
    void fitRoot();
    void scheduleFrame();
    void runFrameCallbacks();

    QPointer<TextureRegistrar> textureRegistrar_;
    QPointer<QQuickItem> root_;
    bool preventClose_ = false;
    bool hiddenFramePending_ = false;
    std::vector<std::function<void()>> frameCallbacks_;
};

}  // namespace tl
