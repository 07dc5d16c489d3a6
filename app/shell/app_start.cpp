#include "app/shell/app_start.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/crash_reporting.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/view_model/app_lifecycle.h"
#include "app/core/view_model/log_view_model_error.h"
#include "app/core/view_model/view_model.h"
#include "app/diagnostics/event_delivery_hook.h"
#include "app/platform/color_scheme_portal.h"
#include "app/shell/app_root_state.h"
#include "app/shell/app_router.h"
#include "app/shell/media_channel_client.h"
#include "app/shell/power_channel_client.h"
#include "app/shell/shutdown.h"
#include "app/shell/window_manager.h"
#include "engine/engine_context.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QWindow>

#include <memory>

// Made by qmltyperegistrar with the module: registers the module's C++ types.
void qml_register_types_Glimmerhold();

namespace tl {
namespace {

// The smallest window the layout is made for, in logical pixels.
constexpr QSize kMinimumWindowSize(820, 560);

// What the running application keeps for as long as the engine runs it.
class AppRuntime : public QObject {
public:
    AppRuntime(EngineView& view, ChannelMessenger& messenger, QObject* parent)
        : QObject(parent), window(view), power(messenger), media(messenger), shutdown(QuitSteps::standard()) {}
    WindowManager window;
    PowerChannelClient power;
    MediaChannelClient media;
    Shutdown shutdown;
};

QCoro::Task<void> setKeepAwake(QPointer<AppRuntime> runtime, bool hold) {
    if (!runtime) co_return;
    QCoro::Task<void> sending = runtime->power.setKeepAwake(hold);
    co_await std::move(sending);
}

QCoro::Task<void> makeThumbnail(QPointer<AppRuntime> runtime, QString source, QString out, int size) {
    if (!runtime) throw std::runtime_error("The host program's media channel is gone");
    QCoro::Task<void> making = runtime->media.thumbnail(std::move(source), std::move(out), size);
    co_await std::move(making);
}

// What the shared services use of the runtime; once the runtime is gone (the engine shuts down) they do nothing.
ShellServices shellServices(AppRuntime* runtime) {
    const QPointer<AppRuntime> live(runtime);
    return ShellServices{
        [live] {
            if (live) live->window.bringToFront();
        },
        [live](bool hold) { return setKeepAwake(live, hold); },
        [live](QString source, QString out, int size) {
            return makeThumbnail(live, std::move(source), std::move(out), size);
        },
    };
}

// Tells the lifecycle watcher how the window goes: not shown (hidden or minimized) is hidden; shown and
// active is resumed; shown without focus is inactive.
void followWindowLifecycle(QWindow& window) {
    auto state = std::make_shared<std::optional<AppLifecycleState>>();
    const auto update = [&window, state] {
        const QWindow::Visibility visibility = window.visibility();
        AppLifecycleState next = AppLifecycleState::inactive;
        if (visibility == QWindow::Hidden || visibility == QWindow::Minimized) {
            next = AppLifecycleState::hidden;
        } else if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
            next = AppLifecycleState::resumed;
        }
        if (*state == next) return;
        *state = next;
        AppLifecycleWatcher::instance().didChangeAppLifecycleState(next);
    };
    QObject::connect(&window, &QWindow::visibilityChanged, &window, update);
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &window, update);
}

QQuickItem* createRootView(QQmlEngine& engine) {
    QQmlComponent component(&engine, rootViewUrl());
    QObject* root = component.create();
    auto* item = qobject_cast<QQuickItem*>(root);
    if (!item) {
        delete root;
        throw std::runtime_error("The root view could not be made: " + component.errorString().toStdString());
    }
    return item;
}

}  // namespace

void registerViewTypes() {
    // The module's registration object lies beside this function in the generated code; naming the function
    // keeps that object in the link. It registers the types when the module is first imported.
    [[maybe_unused]] void (*volatile registration)() = &qml_register_types_Glimmerhold;
}

QUrl rootViewUrl() { return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Glimmerhold/shell/qml/AppRoot.qml")); }

QCoro::Task<void> startApplication(EngineContext* context) {
    EngineView& view = context->view();
    auto* runtime = new AppRuntime(view, context->messenger(), context);
    runtime->window.setMinimumSize(kMinimumWindowSize);
    runtime->window.setPreventClose(true);
    (new WindowCloseListener(runtime->window, runtime->shutdown))->setParent(runtime);
    installUncaughtErrorHooks();
    installEventDeliveryHook();
    AppLog::info(QStringLiteral("app"), QStringLiteral("launch"));
    ViewModel::configure(ViewModelConfig{false, logViewModelError});
    co_await startCrashReporting();

    auto* router = new AppRouter(context);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    followWindowLifecycle(view);
    registerViewTypes();
    AppRootState::setEnvironment(AppRootEnvironment{&runtime->window, new ColorSchemePortal(context), router,
                                                    sharedServiceStarts(shellServices(runtime))});
    view.setRootItem(createRootView(context->qmlEngine()));
}

}  // namespace tl
