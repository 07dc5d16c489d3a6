#pragma once

#include <QGuiApplication>

namespace tl {

// The application object of the process. An exception that escapes an event handler or a piece of posted work
// is caught where the event is delivered and handed to the framework error slot (`reportFrameworkError`)
// instead of unwinding through the event loop.
class GuardedApplication : public QGuiApplication {
    Q_OBJECT
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject* receiver, QEvent* event) override;
};

// The label under which errors caught in event delivery are reported.
inline const QString kEventDeliveryLibrary = QStringLiteral("event delivery");

}  // namespace tl
