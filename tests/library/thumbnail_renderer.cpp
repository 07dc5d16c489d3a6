/*
 * Builds a coroutine that records its arguments before it waits on the gate, so a test can count
 * renderings still held back.
 */
#include "tests/library/thumbnail_renderer.h"

#include "engine/method_channel.h"

#include <QCoro/QCoroSignal>
#include <QImage>

namespace tl::test {

// The coroutine works through the captured `this`, so the Renderer must outlive it.
ThumbnailCache::ThumbnailMaker Renderer::maker() {
    return [this](QString source, QString out, int size) -> QCoro::Task<void> {
        calls.append({source, out, size});
        if (!gate.isOpen) co_await qCoro(&gate, &RenderGate::opened);
        failFor(source);
        const QImage image(source);
        if (image.isNull()) throw MethodCallException("thumbnail", "0x80004005 " + source);
        image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(out, "JPEG", 85);
    };
}

}  // namespace tl::test
