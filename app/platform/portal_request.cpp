#include "app/platform/portal_request.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tl {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Receives the Response signal of one portal request.
class PortalResponse : public QObject {
    Q_OBJECT
public:
    PortalResponse(QDBusConnection bus) : bus_(std::move(bus)) {}
    ~PortalResponse() override {
        for (const QString& path : paths_)
            bus_.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), this,
                            SLOT(onResponse(uint, QVariantMap)));
    }

    bool listen(const QString& path) {
        if (paths_.contains(path)) return true;
        if (!bus_.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), this,
                          SLOT(onResponse(uint, QVariantMap))))
            return false;
        paths_ << path;
        return true;
    }

Q_SIGNALS:
    void received(uint response, const QVariantMap& results);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results) { Q_EMIT received(response, results); }

private:
    QDBusConnection bus_;
    QStringList paths_;
};

// The portal's request path for a token: it names the caller's unique bus name without ":" and with "." as "_".
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace

QCoro::Task<PortalAnswer> askFileChooser(QDBusConnection bus, QString method, QString title, QVariantMap options) {
    // Listen on the request's path before asking, so that a quick answer is not missed.
    // The token only tells this request from the caller's others: an object path element, letters and digits.
    const QString token =
        QStringLiteral("tl%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    auto response = std::make_unique<PortalResponse>(bus);
    if (!response->listen(requestPath(bus, token))) throw std::runtime_error("the file chooser is not available");

    QDBusMessage message =
        QDBusMessage::createMethodCall(kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                       QStringLiteral("org.freedesktop.portal.FileChooser"), method);
    options.insert(QStringLiteral("handle_token"), token);
    message << QString() << title << options;
    // The answer may come before or after the call returns; take it whenever it comes.
    std::optional<PortalAnswer> answer;
    QObject::connect(response.get(), &PortalResponse::received, response.get(),
                     [&answer](uint code, const QVariantMap& results) {
                         answer.emplace(PortalAnswer{code, results});
                     });

    const QDBusPendingCall call = bus.asyncCall(message);
    const QDBusPendingReply<QDBusObjectPath> handle = co_await qCoro(call).waitForFinished();
    if (handle.isError())
        throw std::runtime_error(
            QStringLiteral("the file chooser is not available: %1").arg(handle.error().message()).toStdString());
    // Older portals choose the path themselves.
    if (!response->listen(handle.value().path())) throw std::runtime_error("the file chooser is not available");

    if (!answer) {
        const auto [code, results] = co_await qCoro(response.get(), &PortalResponse::received);
        answer = PortalAnswer{code, results};
    }
    co_return *answer;
}

}  // namespace tl

#include "portal_request.moc"
