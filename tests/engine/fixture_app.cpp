// The application library of the engine's and the host program's tests. Its entry point prints its
// arguments, answers "fixture/probe" calls with what the engine handed it, shows an empty root view
// and, like the real application, holds the window's close back until it has stopped. With the
// argument "--fail" it throws instead; with "--hold" it asks the host to keep the system awake once
// started. Its objects note whether shutdown went in order.
#include "engine/engine_context.h"
#include "engine/method_channel.h"

#include <QPointer>
#include <QQuickItem>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace {

bool shutdownInOrder = false;

void say(const QString& line) {
    std::fprintf(stderr, "fixture: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

class Probe : public QObject {
public:
    explicit Probe(tl::EngineContext* context)
        : QObject(context), view_(&context->view()), qml_(&context->qmlEngine()),
          channel_(context->messenger(), QStringLiteral("fixture/probe")),
          power_(context->messenger(), QStringLiteral("tavo.tessa_line/power")) {
        channel_.setMethodCallHandler([context](const tl::MethodCall&, std::unique_ptr<tl::CallResult> result) {
            tl::ChannelList arguments;
            for (const QString& argument : context->arguments()) arguments.emplace_back(argument);
            result->success(tl::ChannelValue(tl::ChannelMap{
                {tl::ChannelValue("arguments"), tl::ChannelValue(arguments)},
                {tl::ChannelValue("assets"), tl::ChannelValue(context->assetsPath())},
            }));
        });
    }
    // The root view goes before the application's objects, the QML engine after them.
    ~Probe() override { shutdownInOrder = view_ && !view_->rootItem() && qml_; }

    void holdOffSleep() {
        power_.invokeMethod(QStringLiteral("hold"), {}, [](const tl::MethodReply& reply) {
            say(reply.kind == tl::MethodReply::Kind::success ? QStringLiteral("holding off sleep")
                                                             : QStringLiteral("hold failed"));
        });
    }

private:
    QPointer<tl::EngineView> view_;
    QPointer<QQmlEngine> qml_;
    tl::MethodChannel channel_;
    tl::MethodChannel power_;
};

}  // namespace

extern "C" void tl_start_application(tl::EngineContext* context) {
    say(QStringLiteral("arguments [%1]").arg(context->arguments().join(QLatin1Char('|'))));
    if (context->arguments().contains(QLatin1String("--fail"))) throw std::runtime_error("fixture refuses to start");
    shutdownInOrder = false;
    auto* probe = new Probe(context);
    tl::EngineView& view = context->view();
    view.setPreventClose(true);
    QObject::connect(&view, &tl::EngineView::closeRequested, context, [&view] {
        say(QStringLiteral("close requested"));
        // Stops from the event loop, then lets the window close, as the shell's quit routine does.
        QTimer::singleShot(0, &view, [&view] {
            say(QStringLiteral("stopped"));
            view.setPreventClose(false);
            view.close();
        });
    });
    view.setRootItem(new QQuickItem);
    if (context->arguments().contains(QLatin1String("--hold"))) probe->holdOffSleep();
}

extern "C" bool fixture_shutdown_in_order() { return shutdownInOrder; }
