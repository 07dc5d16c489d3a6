#pragma once

#include "app/core/diagnostics/crash_event.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace tl {

// What the crash-report client runs with. It collects nothing beyond the errors handed to it, so it has no
// optional collection features to switch.
struct CrashOptions {
    // The service's project address with its client key in the user part, e.g. https://KEY@host/project.
    QString address;
    QString environment;
    // Called with every event before it is sent; gives the event to send.
    std::function<CrashEvent(CrashEvent)> beforeSend;
};

// The crash-report client. Once started it captures every error that reaches the framework and platform
// error slots (in front of the handlers already there, which still run), passes each event through the
// before-send hook and posts it as JSON to the address, with the client key as a bearer token.
class CrashClient : public QObject {
    Q_OBJECT
public:
    // True once the process-wide client has started.
    static bool isEnabled();
    // Starts the process-wide client with the options that `configure` fills in. Throws when there is no
    // application object or the address is not an http or https address with a host.
    static void init(const std::function<void(CrashOptions&)>& configure);

private:
    // The event for an error and the text of its stack (one "#n module(function+offset) [address]" line per frame).
    static CrashEvent eventFor(const std::exception_ptr& error, const QString& stack,
                               const std::optional<QString>& library, const QString& environment);

    CrashClient(CrashOptions options, QUrl endpoint, QByteArray key, QObject* parent);

    void capture(const std::exception_ptr& error, const QString& stack, const std::optional<QString>& library);
    void send(const QByteArray& body);

    CrashOptions options_;
    QUrl endpoint_;
    QByteArray key_;
    QNetworkAccessManager network_;
};

}  // namespace tl
