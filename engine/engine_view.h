#pragma once

#include "engine/texture_registrar.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <functional>
#include <vector>

namespace tl {

// The window that shows the application's root view. Besides what QQuickWindow offers it can hold
// back the window's close while the application asks for that (the close request then becomes the
// `closeRequested` signal), and it runs callbacks after its next frame. It belongs to the main thread.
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

    // Runs `callback` once, on this thread, after the view's next frame: the first frame whose scene is
    // synchronised after this call, once it is rendered and swapped. A view that is not on screen
    // renders such a frame off screen once it has a root view; the callback runs after that.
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
    void drawHiddenFrame();
    // Frame `frame` has been swapped (or drawn off screen): runs the callbacks that waited for it.
    void frameDone(quint64 frame);

    struct FrameCallback {
        quint64 frame;  // the frame it waits for
        std::function<void()> callback;
    };

    QPointer<TextureRegistrar> textureRegistrar_;
    QPointer<QQuickItem> root_;
    bool preventClose_ = false;
    bool hiddenFramePending_ = false;
    // Frames whose scene synchronisation has started; written where the view renders.
    std::atomic<quint64> framesSynced_ = 0;
    quint64 framesDone_ = 0;  // the last frame known swapped here
    std::vector<FrameCallback> frameCallbacks_;
};

}  // namespace tl
