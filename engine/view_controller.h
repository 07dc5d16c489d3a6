#pragma once

#include "engine/engine.h"
#include "engine/engine_view.h"

#include <QObject>
#include <QSize>

#include <memory>

namespace tl {

// Hosts an engine's application in a window: creates the hidden view and starts the application's
// entry point from the event loop, so that whatever the host sets up right after creation (channels,
// the next-frame callback) is in place before the application runs.
class ViewController : public QObject {
    Q_OBJECT

public:
    // Takes over `engine` and makes its view of `size` logical pixels, hidden. None when there is no engine.
    static std::unique_ptr<ViewController> create(QSize size, std::unique_ptr<Engine> engine);
    // Shuts down in order: the root view, the application's objects, the window, then the engine.
    ~ViewController() override;

    Engine& engine() { return *engine_; }
    EngineView& view() { return *view_; }

Q_SIGNALS:
    // An exception left the application's entry point.
    void entryFailed(const QString& error);

private:
    explicit ViewController(std::unique_ptr<Engine> engine, QSize size);
    void runApplication();

    std::unique_ptr<Engine> engine_;
    std::unique_ptr<EngineView> view_;
};

}  // namespace tl
