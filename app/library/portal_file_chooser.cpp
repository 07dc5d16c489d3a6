/*
 * Asks the desktop's file chooser portal over D-Bus for files or a folder and gives the chosen
 * local paths to the awaiting coroutine. chooseWithPortal derives the request's object path from a
 * token and subscribes to its Response signal before it sends the OpenFile call. The reply to that
 * call only tells whether the request was accepted; the choice comes later in the signal, which
 * PortalResponse turns into the result of a future. The two structs and their stream operators
 * give the file filters their D-Bus form.
 */
#include "app/library/portal_file_chooser.h"

#include "app/core/utilities.h"

#include <QCoro/QCoroDBusPendingReply>
#include <QCoro/QCoroFuture>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <stdexcept>

namespace {

// One pattern of a filter: 0 for a glob, 1 for a MIME type.
struct PortalPattern {
    uint type = 0;
    QString pattern;
};
struct PortalFilter {
    QString label;
    QList<PortalPattern> patterns;
};

}  // namespace

// The macro specializes a Qt template and so has to stand outside every namespace; the anonymous
// one is closed here and opened again below.
Q_DECLARE_METATYPE(PortalPattern)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

// The order of the fields is the wire format: an unsigned number and a string in one structure,
// signature (us). The reading operator has to take them in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalPattern& pattern) {
    argument.beginStructure();
    argument << pattern.type << pattern.pattern;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalPattern& pattern) {
    argument.beginStructure();
    argument >> pattern.type >> pattern.pattern;
    argument.endStructure();
    return argument;
}
// Gives the signature (sa(us)); the list of patterns is written element by element with the
// operator above.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
    argument.beginStructure();
    argument << filter.label << filter.patterns;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
    argument.beginStructure();
    argument >> filter.label >> filter.patterns;
    argument.endStructure();
    return argument;
}

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

}  // namespace

namespace tl {
namespace {

// Receives the Response signal of one portal request.
class PortalResponse : public QObject {
    Q_OBJECT

public:
    // A promise has to be started before it can take a result.
    PortalResponse() { promise_.start(); }
    // Ends the future even when no answer came, so that nobody is left waiting on it.
    ~PortalResponse() override {
        if (!finished_) promise_.finish();
    }
    QFuture<QStringList> future() { return promise_.future(); }

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results) {
        // A promise takes its result and its end once, so a repeated signal is dropped here.
        if (finished_) return;
        QStringList paths;
        // 0 is success; 1 the user cancelled, 2 the chooser ended otherwise.
        if (response == 0) {
            for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
                const QUrl url(uri);
                // The caller works with paths, so a URI that is not a local file is left out. A
                // cancelled or failed choice skips this loop and gives an empty list, not an
                // error.
                if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
            }
        }
        promise_.addResult(paths);
        promise_.finish();
        finished_ = true;
    }

private:
    QPromise<QStringList> promise_;
    bool finished_ = false;
};

// The slot is named as text and looked up at run time, so its signature has to match onResponse.
// Disconnecting needs the same path, interface, signal and slot again.
bool subscribe(QDBusConnection& bus, const QString& path, PortalResponse* receiver) {
    return bus.connect(QString(), path, kRequestInterface, QStringLiteral("Response"), receiver,
                       SLOT(onResponse(uint, QVariantMap)));
}

// The portal places a request under the caller's unique bus name, without its colon and with
// underscores for dots, followed by the token. For the name ":1.42" and the token "tl_ab" this
// gives /org/freedesktop/portal/desktop/request/1_42/tl_ab.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

}  // namespace

QCoro::Task<QStringList> chooseWithPortal(FileChooserRequest request, QDBusConnection bus) {
    // The types are registered once per process, and before the first call that carries them: Qt
    // cannot marshal a filter list inside a variant without it.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalPattern>();
        qDBusRegisterMetaType<QList<PortalPattern>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
    if (!bus.isConnected()) throw std::runtime_error("no session bus for the file chooser");

    // The token names the request's object, so its answer can be awaited before the call is made.
    QString token = QStringLiteral("tl_") + randomToken(12);
    // An element of a D-Bus object path may hold only letters, digits and underscores.
    token.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString path = requestPath(bus, token);
    auto response = std::make_unique<PortalResponse>();
    subscribe(bus, path, response.get());

    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("multiple"), request.multiple},
                        {QStringLiteral("directory"), request.directory},
                        {QStringLiteral("modal"), true}};
    if (!request.extensions.isEmpty()) {
        PortalFilter filter{request.filterLabel, {}};
        for (const QString& extension : request.extensions) {
            // Globs are compared by case, so each extension goes in twice: "jpg" gives "*.jpg" and
            // "*.JPG".
            filter.patterns << PortalPattern{0, QStringLiteral("*.") + extension.toLower()}
                            << PortalPattern{0, QStringLiteral("*.") + extension.toUpper()};
        }
        options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter}));
        // The preselected filter has to be one of those in the list, so the same one is given
        // again. Without extensions both options stay out.
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    // OpenFile takes its arguments in this order: the parent window, the title, the options.
    call << QString() << request.title << options;
    const QDBusPendingReply<QDBusObjectPath> reply = co_await QDBusPendingReply<QDBusObjectPath>(bus.asyncCall(call));
    if (reply.isError()) {
        bus.disconnect(QString(), path, kRequestInterface, QStringLiteral("Response"), response.get(),
                       SLOT(onResponse(uint, QVariantMap)));
        throw std::runtime_error((QStringLiteral("file chooser failed: ") + reply.error().message()).toStdString());
    }
    // Waits as long as the user keeps the chooser open. The receiver belongs to this coroutine, so
    // it outlives the wait.
    const QStringList paths = co_await response->future();
    bus.disconnect(QString(), path, kRequestInterface, QStringLiteral("Response"), response.get(),
                   SLOT(onResponse(uint, QVariantMap)));
    co_return paths;
}

}  // namespace tl

#include "portal_file_chooser.moc"
