/*
 * Builds a view on an engine and leaves the application's start to a queued call, so create
 * returns before any application code has run. A failed start is logged and reported through
 * entryFailed.
 */
#include "engine/view_controller.h"

#include "engine/engine_log.h"
#include "engine/threads/thread_affinity.h"

namespace tl {

std::unique_ptr<ViewController> ViewController::create(QSize size, std::unique_ptr<Engine> engine) {
    if (!engine) return nullptr;
    return std::unique_ptr<ViewController>(new ViewController(std::move(engine), size));
}

// The view's initializer reads engine_, so engine_ must stay declared before view_.
ViewController::ViewController(std::unique_ptr<Engine> engine, QSize size)
    : engine_(std::move(engine)), view_(std::make_unique<EngineView>(&engine_->textureRegistrar())) {
    view_->resize(size);
    engine_->qmlEngine().setIncubationController(view_->incubationController());
    QMetaObject::invokeMethod(this, &ViewController::runApplication, Qt::QueuedConnection);
}

ViewController::~ViewController() {
    TL_ASSERT_THREAD(this);
    view_->setRootItem(nullptr);
    engine_->releaseApplication();
    // The view was given a pointer into the engine, so it goes first.
    view_.reset();
    engine_.reset();
}

void ViewController::runApplication() {
    if (std::optional<QString> error = engine_->runApplication(*view_)) {
        qCCritical(lcEngine).noquote() << "the app's entry point failed:" << *error;
        Q_EMIT entryFailed(*error);
    }
}

}  // namespace tl
