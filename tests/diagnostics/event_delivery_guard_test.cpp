/*
 * Throws from inside Qt's event delivery and checks that the event loop survives. Each exception
 * must give one log record and one call of the framework error handler. The fixture sets a
 * recording handler and installs the hooks; the tests then throw from a timer callback or an event
 * handler while processEventsUntil runs the loop.
 */
#include "app/diagnostics/event_delivery_hook.h"

#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "engine/engine_application.h"

#include "tests/core/diagnostics/diagnostics_test_support.h"

#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

// Throws from its event handler when it receives a user event.
class ThrowingReceiver : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("handler failed in delivery");
        return QObject::event(event);
    }
};

class EventDeliveryGuardTest : public ::testing::Test {
protected:
    EventDeliveryGuardTest() {
        // Set before the hooks are installed, so that the errors they handle also reach this list.
        ErrorHandlers::setFramework([this](const FrameworkErrorDetails& details) { passedOn.append(details); });
        installUncaughtErrorHooks();
        installEventDeliveryHook();
    }

    // Being a member, it is built before the constructor body replaces any handler.
    test::ScopedErrorHandlers saved;
    QList<FrameworkErrorDetails> passedOn;
};

TEST_F(EventDeliveryGuardTest, ExceptionInPostedWorkGivesOneRecordAndTheLoopGoesOn) {
    bool ranAfter = false;
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("posted work failed"); });
    QTimer::singleShot(0, qApp, [&ranAfter] { ranAfter = true; });
    ASSERT_TRUE(test::processEventsUntil([&] { return ranAfter && !passedOn.isEmpty(); }));

    ASSERT_EQ(passedOn.size(), 1);
    EXPECT_EQ(passedOn[0].library, QStringLiteral("event delivery"));
    const QList<LogRecord> records = test::loggedWithMessage(QStringLiteral("posted work failed"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].component, QStringLiteral("qt"));
    EXPECT_EQ(test::dataEntry(records[0], QStringLiteral("library")), QStringLiteral("event delivery"));
    const std::optional<QString> stack = test::dataEntry(records[0], QStringLiteral("stack"));
    ASSERT_TRUE(stack);
    EXPECT_FALSE(stack->isEmpty());
    // The stack text is kept short, at most 12 lines.
    EXPECT_LE(stack->split(QLatin1Char('\n')).size(), 12);
}

TEST_F(EventDeliveryGuardTest, ExceptionInANestedSendIsCaughtOnceWhereItWasDelivered) {
    ThrowingReceiver receiver;
    bool sent = false;
    bool continued = false;
    QTimer::singleShot(0, qApp, [&] {
        QEvent event(QEvent::User);
        // A delivery that threw makes sendEvent return false, so sent becomes true exactly then.
        sent = !QCoreApplication::sendEvent(&receiver, &event);
        continued = true;
    });
    ASSERT_TRUE(test::processEventsUntil([&continued] { return continued; }));
    EXPECT_TRUE(sent);
    // The send is nested in the timer's own delivery. One entry, not two, shows that the exception
    // did not travel on to the outer one.
    EXPECT_EQ(passedOn.size(), 1);
    EXPECT_EQ(test::loggedWithMessage(QStringLiteral("handler failed in delivery")).size(), 1);
}

}  // namespace
}  // namespace tl
