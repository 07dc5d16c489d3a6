#pragma once

#include "app/library/thumbnail_cache.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace tl::test {

// Holds renderings back until opened.
class RenderGate : public QObject {
    Q_OBJECT

public:
    bool isOpen = true;
    void open() {
        isOpen = true;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();
};

// A renderer like the host's: a JPEG of the source scaled to fit the size. Records each call.
struct Renderer {
    struct Call {
        QString source;
        QString out;
        int size;
    };
    QList<Call> calls;
    RenderGate gate;
    // Sources whose rendering fails, with the error each throws.
    std::function<void(const QString& source)> failFor = [](const QString&) {};

    ThumbnailCache::ThumbnailMaker maker();
};

}  // namespace tl::test
