#include "runner/sleep_inhibitor.h"

#include "runner/runner_log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QVariantMap>

#include <optional>

namespace tl {
namespace {

// The portal's flag for "suspend" among logout, user switch, suspend and idle.
constexpr uint kInhibitSuspend = 4;
const QString kReason = QStringLiteral("Receiving files");

QDBusMessage portalInhibit() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    message << QString() << kInhibitSuspend << QVariantMap{{QStringLiteral("reason"), kReason}};
    return message;
}

QDBusMessage logindInhibit() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    message << QStringLiteral("sleep") << QStringLiteral("Glimmerhold") << kReason << QStringLiteral("block");
    return message;
}

bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

}  // namespace

// Brings the hold in line with what is wanted, one D-Bus exchange at a time. The call under way keeps the
// state alive, so a hold granted after the inhibitor is gone is let go at once. That call belongs to the
// application object, so one still unanswered when the application goes is abandoned with it.
struct SleepInhibitor::State : std::enable_shared_from_this<State> {
    State(QDBusConnection session, QDBusConnection system, std::chrono::milliseconds timeout)
        : sessionBus(std::move(session)), systemBus(std::move(system)), callTimeout(timeout) {}

    QDBusConnection sessionBus;
    QDBusConnection systemBus;
    std::chrono::milliseconds callTimeout;
    bool wanted = false;
    bool closed = false;
    // The call under way, if any.
    QPointer<QDBusPendingCallWatcher> asking;
    // What holds the system awake now: the portal's request, or logind's descriptor.
    std::optional<QDBusObjectPath> portalRequest;
    std::optional<QDBusUnixFileDescriptor> logindLock;

    bool holding() const { return portalRequest || logindLock; }

    void reconcile() {
        if (asking) return;  // the call under way reconciles when it ends
        if (!closed && wanted && !holding()) {
            ask(sessionBus, portalInhibit(), &State::portalAnswered);
        } else if (closed || !wanted) {
            letGo();
        }
    }

    // Sends `message` on `bus`; `onReply` gets its answer, or the error of a call that failed or timed out.
    void ask(const QDBusConnection& bus, const QDBusMessage& message, void (State::*onReply)(const QDBusMessage&)) {
        const QDBusPendingCall call = bus.asyncCall(message, static_cast<int>(callTimeout.count()));
        // A bus that is not connected fails the call at once, and no watcher would ever report it.
        if (call.isFinished()) {
            (this->*onReply)(call.reply());
            return;
        }
        auto* watcher = new QDBusPendingCallWatcher(call, QCoreApplication::instance());
        asking = watcher;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [self = shared_from_this(), onReply](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             self->asking.clear();
                             (self.get()->*onReply)(finished->reply());
                         });
    }

    void portalAnswered(const QDBusMessage& reply) {
        if (answered(reply)) {
            portalRequest = reply.arguments().first().value<QDBusObjectPath>();
        } else if (!closed && wanted) {
            ask(systemBus, logindInhibit(), &State::logindAnswered);
            return;
        }
        settle();
    }

    void logindAnswered(const QDBusMessage& reply) {
        if (answered(reply)) {
            logindLock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        } else {
            qCWarning(lcRunner).noquote() << "cannot keep the system awake:" << reply.errorMessage();
        }
        settle();
    }

    // After an exchange: a hold no longer wanted is let go. When neither service granted it, it stays
    // without one until it is asked for again.
    void settle() {
        if (closed || !wanted) letGo();
    }

    // Ends the hold: the portal's request is closed, logind's descriptor let go.
    void letGo() {
        if (portalRequest) {
            sessionBus.send(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.portal.Desktop"), portalRequest->path(),
                QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")));
        }
        portalRequest.reset();
        logindLock.reset();
    }
};

SleepInhibitor::SleepInhibitor(QDBusConnection sessionBus, QDBusConnection systemBus,
                               std::chrono::milliseconds callTimeout)
    : state_(std::make_shared<State>(std::move(sessionBus), std::move(systemBus), callTimeout)) {}

SleepInhibitor::~SleepInhibitor() {
    state_->closed = true;
    state_->reconcile();
}

void SleepInhibitor::setInhibited(bool inhibited) {
    state_->wanted = inhibited;
    state_->reconcile();
}

}  // namespace tl
