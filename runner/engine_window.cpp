#include "runner/engine_window.h"

#include "runner/runner_log.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <cstdio>

namespace tl {

EngineWindow::EngineWindow(EngineProject project) : project_(std::move(project)) {}

EngineWindow::~EngineWindow() { destroyContent(); }

bool EngineWindow::open(const QString& title, QPoint origin, QSize size) {
    destroyContent();
    if (!createContent(size)) return false;
    EngineView& view = controller_->view();
    view.setTitle(title);
    view.setGeometry(QRect(origin, size));
    qCDebug(lcRunner).noquote() << QStringLiteral("window opened hidden: %1x%2 at %3,%4")
                                       .arg(size.width())
                                       .arg(size.height())
                                       .arg(origin.x())
                                       .arg(origin.y());
    return true;
}

bool EngineWindow::createContent(QSize size) {
    controller_ = ViewController::create(size, Engine::create(project_));
    if (!controller_) {
        std::fputs("Failed to create view controller.\n", stderr);
        return false;
    }
    EngineView& view = controller_->view();
    connect(&view, &EngineView::closed, this, &EngineWindow::onClosed, Qt::QueuedConnection);
    connect(controller_.get(), &ViewController::entryFailed, this, &EngineWindow::onEntryFailed, Qt::QueuedConnection);
    // The application's plug-ins of this platform (file dialogs, the URL launcher, service discovery,
    // screen information) are its own Qt code, and the window manager is the engine's view itself, so
    // no plug-in library registers here.
    dispatcher_ = std::make_unique<MainThreadDispatcher>();
    ChannelMessenger& messenger = controller_->engine().messenger();
    media_ = std::make_unique<MediaChannel>(messenger, *dispatcher_);
    power_ = std::make_unique<PowerChannel>(messenger, std::make_unique<SleepInhibitor>());
    view.setNextFrameCallback([this] { show(); });
    view.forceRedraw();
    return true;
}

void EngineWindow::destroyContent() {
    // Each part is taken out before it is destroyed, so a second teardown destroys nothing twice.
    // The channels close first: queued media jobs are dropped, running ones finish, and a hold on sleep is
    // let go. Then tasks still waiting in the dispatcher (answers of finished jobs) are dropped unrun.
    std::unique_ptr<PowerChannel> power = std::move(power_);
    power.reset();
    std::unique_ptr<MediaChannel> media = std::move(media_);
    media.reset();
    std::unique_ptr<MainThreadDispatcher> dispatcher = std::move(dispatcher_);
    dispatcher.reset();
    std::unique_ptr<ViewController> controller = std::move(controller_);
    if (!controller) return;
    controller.reset();
    qCDebug(lcRunner) << "content torn down";
}

bool EngineWindow::show() {
    EngineView* shown = view();
    if (!shown) return false;
    const bool wasVisible = shown->isVisible();
    shown->showNormal();
    qCDebug(lcRunner) << "window shown";
    return wasVisible;
}

void EngineWindow::bringToFront() {
    EngineView* shown = view();
    if (!shown) return;
    if (shown->windowStates() & Qt::WindowMinimized) {
        shown->showNormal();
    } else {
        shown->show();
    }
    shown->raise();
    shown->requestActivate();
}

void EngineWindow::requestClose() {
    EngineView* shown = view();
    if (!shown) return;
    // Delivered to the window directly, so that it also reaches a window that is not on screen yet.
    QCloseEvent close;
    QCoreApplication::sendEvent(shown, &close);
}

void EngineWindow::onClosed() {
    destroyContent();
    if (quitOnClose_) QCoreApplication::quit();
}

void EngineWindow::onEntryFailed() {
    destroyContent();
    QCoreApplication::exit(1);
}

}  // namespace tl
