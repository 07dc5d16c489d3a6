#pragma once

#include <QGuiApplication>

#include <exception>
#include <functional>

namespace tl {

// The process's application object. An exception that escapes an event handler or a piece of posted work is
// caught where the event is delivered and handed to the event-error handler instead of unwinding through the
// event loop; the loop goes on with the next event.
class EngineApplication : public QGuiApplication {
    Q_OBJECT

public:
    using EventErrorHandler = std::function<void(const std::exception_ptr& error)>;

    using QGuiApplication::QGuiApplication;

    // Replaces the handler; without one the error is printed on standard error. Main thread only.
    static void setEventErrorHandler(EventErrorHandler handler);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tl
