#include "engine/texture_registrar.h"

#include "engine/threads/thread_affinity.h"

namespace tl {

qint64 TextureRegistrar::registerTexture(ExternalTexture* texture) {
    if (!texture) return -1;
    std::lock_guard lock(mutex_);
    const qint64 id = nextId_++;
    textures_.emplace(id, texture);
    return id;
}

bool TextureRegistrar::markFrameAvailable(qint64 id) {
    {
        std::lock_guard lock(mutex_);
        if (!textures_.contains(id)) return false;
    }
    QMetaObject::invokeMethod(
        this, [this, id] { Q_EMIT frameAvailable(id); }, Qt::QueuedConnection);
    return true;
}

void TextureRegistrar::unregisterTexture(qint64 id, const std::function<void()>& done) {
    TL_ASSERT_THREAD(this);
    {
        // Views read pictures only while the main thread waits for their render thread, so once the
        // entry is gone no picture of it is being read.
        std::lock_guard lock(mutex_);
        textures_.erase(id);
    }
    if (done) done();
}

QImage TextureRegistrar::copyFrame(qint64 id) {
    std::lock_guard lock(mutex_);
    const auto found = textures_.find(id);
    return found == textures_.end() ? QImage() : found->second->copyFrame();
}

}  // namespace tl
