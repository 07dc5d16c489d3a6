// A phone's side of pairing by the QR code, for tests of the running program: reads the pairing URI, pins the
// desktop's certificate by the fingerprint the URI carries, reads GET /v1/info, pairs with the one-time code and
// reads its own record with the device token it got. Prints "paired: <device id>" and exits 0, or prints what
// failed and exits 1. With "--back-up" it then backs up one small photo (plan, one chunk, commit) and prints
// "backed up: <path>".
//
// usage: phone_pairing_client [--back-up] <pairing-uri> [host]   (host: the address to reach, else the URI's
// first one)
#include "app/core/json.h"
#include "app/core/utilities.h"
#include "app/servers/phone/pairing.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

using namespace tl;

constexpr int kRequestLimitMs = 30000;

struct Answer {
    int status = 0;
    Json body;
};

// The desktop's phone server, one request per TLS connection, with the desktop's certificate pinned: trusted by
// no authority, it is let through only when its SHA-256 is the fingerprint the pairing URI carries.
class Desktop {
public:
    Desktop(QString host, quint16 port, QString fingerprint)
        : host_(std::move(host)), port_(port), fingerprint_(std::move(fingerprint)) {}

    Answer call(const QByteArray& method, const QByteArray& path, const std::optional<Json>& body = std::nullopt,
                const std::optional<QString>& token = std::nullopt) const {
        if (body) return send(method, path, jsonBytes(*body), "application/json", token);
        return send(method, path, QByteArray(), QByteArray(), token);
    }

    Answer send(const QByteArray& method, const QByteArray& path, const QByteArray& bytes,
                const QByteArray& contentType, const std::optional<QString>& token) const {
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({});
        socket.setSslConfiguration(tls);
        QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError>& errors) {
            for (const QSslError& error : errors)
                if (!isPinned(error.certificate())) return;
            socket.ignoreSslErrors(errors);
        });
        socket.connectToHostEncrypted(host_, port_);
        if (!socket.waitForEncrypted(kRequestLimitMs))
            throw std::runtime_error("no TLS connection: " + socket.errorString().toStdString());
        if (!isPinned(socket.peerCertificate()))
            throw std::runtime_error("the desktop's certificate does not have the pinned fingerprint");

        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + host_.toUtf8() + "\r\nConnection: close\r\n";
        if (token) request += "Authorization: Bearer " + token->toUtf8() + "\r\n";
        if (!contentType.isEmpty()) request += "Content-Type: " + contentType + "\r\n";
        request += "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
        socket.write(request);

        QByteArray received;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kRequestLimitMs))
            received += socket.readAll();
        received += socket.readAll();
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0) throw std::runtime_error("no answer: " + socket.errorString().toStdString());
        const QList<QByteArray> statusLine = received.left(received.indexOf("\r\n")).split(' ');
        return Answer{statusLine.value(1).toInt(), parseJson(received.mid(headEnd + 4)).value_or(Json())};
    }

private:
    bool isPinned(const QSslCertificate& certificate) const {
        return certificate.digest(QCryptographicHash::Sha256).toHex() == fingerprint_.toLatin1();
    }

    QString host_;
    quint16 port_;
    QString fingerprint_;
};

Json expectOk(const Answer& answer, const char* what) {
    if (answer.status != 200)
        throw std::runtime_error(std::string(what) + " answered " + std::to_string(answer.status) + " " +
                                 answer.body.dump());
    return answer.body;
}

QString textOf(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw std::runtime_error(std::string("no ") + key + " in " + body.dump());
    return toQString(it->get<std::string>());
}

// Backs up one photo of a few bytes as a phone does: the plan gives its upload id, one chunk carries it whole,
// and the commit names its digest.
void backUp(const Desktop& desktop, const QString& token) {
    const QByteArray photo = QByteArrayLiteral("photo bytes of a scripted phone");
    const Json plan{
        {"assets",
         Json::array({Json{
             {"asset_id", "scripted-asset-1"},
             {"taken_at", "2024-03-09T10:00:00.000"},
             {"modified_at", "2024-03-09T10:00:00.000"},
             {"media_type", "photo"},
             {"resources",
              Json::array({Json{{"kind", "photo"}, {"original_filename", "IMG_0001.JPG"}, {"size", photo.size()}}})},
         }})}};
    const Json planned = expectOk(desktop.call("POST", "/v1/backup/plan", plan, token), "POST /v1/backup/plan");
    const Json& resource = planned.at("assets").at(0).at("resources").at(0);
    const QString uploadId = textOf(resource, "upload_id");
    const QByteArray uploadPath = "/v1/uploads/" + uploadId.toUtf8();
    expectOk(desktop.send("PUT", uploadPath + "?offset=0", photo, "application/octet-stream", token),
             "PUT /v1/uploads");
    const Json committed =
        expectOk(desktop.call("POST", uploadPath + "/commit",
                              Json{{"sha256", toStd(sha256Hex(photo))}, {"size", photo.size()}}, token),
                 "POST /v1/uploads/commit");
    std::printf("backed up: %s\n", textOf(committed, "path").toUtf8().constData());
}

void pair(const QString& uri, const std::optional<QString>& hostOverride, bool backingUp) {
    const QUrl url(uri);
    if (url.scheme() != QLatin1String("tessaline") || url.host() != QLatin1String("pair"))
        throw std::runtime_error("not a pairing URI");
    // The query is form-encoded: "+" stands for a blank.
    QString query = url.query(QUrl::FullyEncoded);
    query.replace(QLatin1Char('+'), QStringLiteral("%20"));
    const QUrlQuery items(query);
    const auto item = [&items](const char* key) { return items.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    const QStringList hosts = item("hosts").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (hosts.isEmpty()) throw std::runtime_error("no hosts in the pairing URI");
    const Desktop desktop(hostOverride.value_or(hosts.first()), quint16(item("port").toUInt()), item("fp"));

    const Json info = expectOk(desktop.call("GET", "/v1/info"), "GET /v1/info");
    if (textOf(info, "desktop_id") != item("id")) throw std::runtime_error("another desktop answered");

    const QString deviceId = QStringLiteral("phone-client-") + randomToken(6);
    const QString nonce = randomToken(32);
    const PairStartRequest start{PhoneDescriptor{deviceId, QStringLiteral("Test phone"), QStringLiteral("Scripted")},
                                 tokenHash(nonce), item("code")};
    const Json started = expectOk(desktop.call("POST", "/v1/pair/start", start.toJson()),
                                  "POST /v1/pair/start");
    const PairConfirmRequest confirm{textOf(started, "pairing_id"), nonce};
    const Json confirmed = expectOk(desktop.call("POST", "/v1/pair/confirm", confirm.toJson()),
                                    "POST /v1/pair/confirm");
    const QString token = textOf(confirmed, "device_token");

    const Json me =
        expectOk(desktop.call("GET", "/v1/me", std::nullopt, token), "GET /v1/me");
    if (textOf(me, "device_id") != deviceId) throw std::runtime_error("GET /v1/me named another phone");
    std::printf("paired: %s\n", deviceId.toUtf8().constData());
    std::fflush(stdout);
    if (backingUp) backUp(desktop, token);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool backingUp = arguments.removeAll(QStringLiteral("--back-up")) > 0;
    if (arguments.isEmpty() || arguments.size() > 2) {
        std::fputs("usage: phone_pairing_client [--back-up] <pairing-uri> [host]\n", stderr);
        return 2;
    }
    try {
        pair(arguments[0], arguments.size() == 2 ? std::optional<QString>(arguments[1]) : std::nullopt, backingUp);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "phone client: %s\n", error.what());
        return 1;
    }
    return 0;
}
