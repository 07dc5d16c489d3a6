#pragma once

#include "app/core/json.h"
#include "tests/servers/http_test_support.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace tl::test {

// A JSON answer as a phone reads it.
struct JsonAnswer {
    int status = 0;
    Json body;
    // The body's "code" and "message", for refusals.
    QString code() const;
    QString message() const;
};

// A phone's requests on one kept-alive TLS connection to the phone server on 127.0.0.1.
class PhoneClient {
public:
    explicit PhoneClient(quint16 port) : raw_(port) {}

    // Writes one request; `authorization` is the header's whole value.
    void send(const QByteArray& method, const QByteArray& path, const std::optional<QByteArray>& body = std::nullopt,
              const std::optional<QByteArray>& authorization = std::nullopt);
    // Reads the next answer (of the oldest request sent and not yet answered: a HEAD request's has no body).
    JsonAnswer receive();
    JsonAnswer request(const QByteArray& method, const QByteArray& path,
                       const std::optional<QByteArray>& body = std::nullopt,
                       const std::optional<QByteArray>& authorization = std::nullopt) {
        send(method, path, body, authorization);
        return receive();
    }

    // Sends a body of raw bytes; the answer is read with `receive`.
    void sendBytes(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                   const QByteArray& authorization);
    // Raw bytes on the connection, such as the first part of a body that never ends.
    void sendRaw(const QByteArray& bytes) { raw_.send(bytes); }
    // Drops the connection at once, as a phone that loses the network does.
    void abort() { raw_.socket().abort(); }
    // Whether the server closes this connection.
    bool waitForDisconnect() { return raw_.waitForDisconnect(); }

    // Sent as "x-private-token" with every request while set.
    std::optional<QByteArray> privateToken;

    static QByteArray bearer(const QString& token) { return "Bearer " + token.toUtf8(); }
    static QByteArray bytes(const Json& value) { return jsonBytes(value); }

private:
    void sendTyped(const QByteArray& method, const QByteArray& path, const std::optional<QByteArray>& body,
                   const std::optional<QByteArray>& authorization, const QByteArray& contentType);

    RawTlsClient raw_;
    // Whether each request sent and not yet answered gets a body back.
    QList<bool> bodiesExpected_;
};

}  // namespace tl::test
