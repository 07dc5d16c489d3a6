#include "tests/servers/phone_client.h"

namespace tl::test {

QString JsonAnswer::code() const { return toQString(body.value("code", std::string())); }
QString JsonAnswer::message() const { return toQString(body.value("message", std::string())); }

void PhoneClient::send(const QByteArray& method, const QByteArray& path, const std::optional<QByteArray>& body,
                       const std::optional<QByteArray>& authorization) {
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (authorization) request += "Authorization: " + *authorization + "\r\n";
    if (body) request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body->size()) + "\r\n";
    request += "\r\n";
    if (body) request += *body;
    raw_.send(request);
}

void PhoneClient::sendBytes(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                            const QByteArray& authorization) {
    raw_.send(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
              "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(body.size()) +
              "\r\n\r\n" + body);
}

JsonAnswer PhoneClient::receive() {
    const RawResponse response = raw_.read();
    JsonAnswer answer{response.status, Json()};
    if (std::optional<Json> parsed = parseJson(response.body)) answer.body = std::move(*parsed);
    return answer;
}

}  // namespace tl::test
