/*
 * Writes HTTP/1.1 requests as plain text on one connection and parses the answers as JSON. Both
 * senders end in sendTyped(), which queues for each request whether its answer will carry a body.
 * receive() takes the oldest entry of that queue, so answers must be read in the order the
 * requests went out.
 */
#include "tests/servers/phone_client.h"

namespace tl::test {

// value() throws on anything but an object, so a null or array body gives an empty string instead.
QString JsonAnswer::code() const { return body.is_object() ? toQString(body.value("code", std::string())) : QString(); }
QString JsonAnswer::message() const {
    return body.is_object() ? toQString(body.value("message", std::string())) : QString();
}

void PhoneClient::send(const QByteArray& method, const QByteArray& path, const std::optional<QByteArray>& body,
                       const std::optional<QByteArray>& authorization) {
    sendTyped(method, path, body, authorization, "application/json");
}

void PhoneClient::sendBytes(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                            const QByteArray& authorization) {
    sendTyped(method, path, body, authorization, "application/octet-stream");
}

void PhoneClient::sendTyped(const QByteArray& method, const QByteArray& path, const std::optional<QByteArray>& body,
                            const std::optional<QByteArray>& authorization, const QByteArray& contentType) {
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (authorization) request += "Authorization: " + *authorization + "\r\n";
    if (privateToken) request += "X-Private-Token: " + *privateToken + "\r\n";
    // A present but empty body still sends "Content-Length: 0"; without a body both headers are
    // left out.
    if (body) request += "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body->size()) + "\r\n";
    request += "\r\n";
    if (body) request += *body;
    raw_.send(request);
    bodiesExpected_.append(method != "HEAD");
}

JsonAnswer PhoneClient::receive() {
    // The empty check comes first because takeFirst() needs an entry: after sendRaw() alone
    // nothing is queued, and a body is expected.
    const RawResponse response = raw_.read(bodiesExpected_.isEmpty() || bodiesExpected_.takeFirst());
    JsonAnswer answer{response.status, Json()};
    // A body that does not parse leaves `body` null, so the status can still be checked.
    if (std::optional<Json> parsed = parseJson(response.body)) answer.body = std::move(*parsed);
    return answer;
}

}  // namespace tl::test
