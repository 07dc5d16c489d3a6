// An application library for the engine's tests. Its entry point answers "fixture/probe" calls with
// what the engine handed it and shows an empty root view; its objects note the order of shutdown.
#include "engine/engine_context.h"
#include "engine/method_channel.h"

#include <QPointer>
#include <QQuickItem>

#include <stdexcept>

namespace {

bool shutdownInOrder = false;

class Probe : public QObject {
public:
    explicit Probe(tl::EngineContext* context) : QObject(context), view_(&context->view()), qml_(&context->qmlEngine()),
                                                 channel_(context->messenger(), QStringLiteral("fixture/probe")) {
        channel_.setMethodCallHandler([context](const tl::MethodCall&, std::unique_ptr<tl::MethodResult> result) {
            tl::EncodableList arguments;
            for (const QString& argument : context->arguments()) arguments.emplace_back(argument);
            result->success(tl::EncodableValue(tl::EncodableMap{
                {tl::EncodableValue("arguments"), tl::EncodableValue(arguments)},
                {tl::EncodableValue("assets"), tl::EncodableValue(context->assetsPath())},
            }));
        });
    }
    // The root view goes before the application's objects, the QML engine after them.
    ~Probe() override { shutdownInOrder = view_ && !view_->rootItem() && qml_; }

private:
    QPointer<tl::EngineView> view_;
    QPointer<QQmlEngine> qml_;
    tl::MethodChannel channel_;
};

}  // namespace

extern "C" void tl_app_main(tl::EngineContext* context) {
    shutdownInOrder = false;
    new Probe(context);
    context->view().setRootItem(new QQuickItem);
}

extern "C" void fixture_throwing_entry(tl::EngineContext*) { throw std::runtime_error("entry broke"); }

extern "C" bool fixture_shutdown_in_order() { return shutdownInOrder; }
