#include "runner/sleep_inhibitor.h"

#include "runner/runner_log.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTask>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <optional>

namespace tl {
namespace {

// The portal's flag for "suspend" among logout, user switch, suspend and idle.
constexpr uint kInhibitSuspend = 4;
const QString kReason = QStringLiteral("Receiving files");

}  // namespace

struct SleepInhibitor::State {
    State(QDBusConnection session, QDBusConnection system)
        : sessionBus(std::move(session)), systemBus(std::move(system)) {}

    QDBusConnection sessionBus;
    QDBusConnection systemBus;
    bool wanted = false;
    bool busy = false;
    bool closed = false;
    // What holds the system awake now: the portal's request, or logind's descriptor.
    std::optional<QDBusObjectPath> portalRequest;
    std::optional<QDBusUnixFileDescriptor> logindLock;

    bool holding() const { return portalRequest || logindLock; }

    QCoro::Task<void> acquire() {
        QDBusMessage portal = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
        portal << QString() << kInhibitSuspend << QVariantMap{{QStringLiteral("reason"), kReason}};
        const QDBusMessage portalReply = co_await qCoro(sessionBus.asyncCall(portal)).waitForFinished();
        if (portalReply.type() == QDBusMessage::ReplyMessage && !portalReply.arguments().isEmpty()) {
            portalRequest = portalReply.arguments().first().value<QDBusObjectPath>();
            co_return;
        }
        QDBusMessage logind = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        logind << QStringLiteral("sleep") << QStringLiteral("Glimmerhold") << kReason << QStringLiteral("block");
        const QDBusMessage logindReply = co_await qCoro(systemBus.asyncCall(logind)).waitForFinished();
        if (logindReply.type() == QDBusMessage::ReplyMessage && !logindReply.arguments().isEmpty()) {
            logindLock = logindReply.arguments().first().value<QDBusUnixFileDescriptor>();
            co_return;
        }
        qCWarning(lcRunner).noquote() << "cannot keep the system awake:" << logindReply.errorMessage();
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

namespace {

// Brings the hold in line with what is wanted, one D-Bus exchange at a time. The state is shared, so a
// hold granted after the inhibitor is gone is let go at once.
QCoro::Task<void> reconcile(std::shared_ptr<SleepInhibitor::State> state) {
    state->busy = true;
    // When neither service grants the hold, it stays without one until it is asked for again.
    if (!state->closed && state->wanted && !state->holding()) co_await state->acquire();
    if (state->closed || !state->wanted) state->letGo();
    state->busy = false;
}

}  // namespace

SleepInhibitor::SleepInhibitor(QDBusConnection sessionBus, QDBusConnection systemBus)
    : state_(std::make_shared<State>(std::move(sessionBus), std::move(systemBus))) {}

SleepInhibitor::~SleepInhibitor() {
    state_->closed = true;
    if (!state_->busy) state_->letGo();
}

void SleepInhibitor::setInhibited(bool inhibited) {
    state_->wanted = inhibited;
    if (state_->busy) return;  // the running exchange looks at `wanted` when it ends
    if (inhibited && !state_->holding())
        reconcile(state_);
    else if (!inhibited)
        state_->letGo();
}

}  // namespace tl
