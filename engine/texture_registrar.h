#pragma once

#include <QImage>
#include <QObject>

#include <functional>
#include <map>
#include <mutex>

namespace tl {

// A picture that the host produces (a video frame, for example) and the application shows by its
// texture id in a TextureView.
class ExternalTexture {
public:
    virtual ~ExternalTexture() = default;
    // The current picture. Called on a view's render thread while the main thread waits; a null image
    // shows nothing.
    virtual QImage copyFrame() = 0;
};

// The engine's registry of external textures.
class TextureRegistrar : public QObject {
    Q_OBJECT

public:
    explicit TextureRegistrar(QObject* parent = nullptr) : QObject(parent) {}

    // Registers `texture`, which is not owned and must live until the completion of its
    // unregistration has run. Gives the texture id (0 or more), or -1 (refused) for no texture.
    qint64 registerTexture(ExternalTexture* texture);
    // Tells the views that show `id` that a new picture is ready; they ask for it at their next frame.
    // Safe on any thread. False for an id that is not registered.
    bool markFrameAvailable(qint64 id);
    // Stops asking the texture of `id` for pictures, then runs `done` once; here that happens before
    // this returns. Also runs `done` for an id that is not registered. Main thread only.
    void unregisterTexture(qint64 id, const std::function<void()>& done);
    // The current picture of `id`; a null image when it is not registered. For TextureView.
    QImage copyFrame(qint64 id);

Q_SIGNALS:
    // On the registrar's thread, after markFrameAvailable.
    void frameAvailable(qint64 id);

private:
    std::mutex mutex_;
    std::map<qint64, ExternalTexture*> textures_;
    qint64 nextId_ = 0;
};

}  // namespace tl
