/*
 * Builds and reads what a phone and this computer exchange while pairing: the URI with the
 * connection details, the JSON bodies, and the six digits both sides compute. Fields that arrive
 * from a phone pass through readBoundedString, which throws on the first bad one, so a caller
 * never receives a half-filled request. Nothing here keeps state or knows whether a pairing is
 * under way.
 */
#include "app/servers/phone/pairing.h"

#include "app/core/format_error.h"
#include "app/core/sha256_digest.h"

#include <QRegularExpression>

#include <stdexcept>

namespace tl {
namespace {

// The label that opens the text of the short authentication string. The phone app computes the same digits
// with the same label, so it changes only together with the phone app.
constexpr char kShortAuthLabel[] = "tessaline-sas-v1";
// sizeof counts the terminating zero as well, hence the subtraction.
static_assert(sizeof(kShortAuthLabel) - 1 == 16, "the label has 16 ASCII characters");

constexpr int kFieldLimit = 128;
constexpr int kCommitmentLimit = 64;

// A URI query component: letters, digits and "-._~" as they are, a space as "+", every other byte of the UTF-8
// in percent form with upper-case hex.
QString queryComponent(const QString& text) {
    QString encoded;
    for (const char byte : text.toUtf8()) {
        // char may be signed: without this cast the byte 0xC3 could widen to 0xFFFFFFC3 and print
        // as eight hex digits.
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            encoded += QLatin1Char(char(c));
        } else if (c == ' ') {
            encoded += QLatin1Char('+');
        } else {
            // Small bytes need the padding: a line feed is 0x0A, which prints as a and becomes
            // %0A. A letter outside ASCII gives one group for each byte, so é becomes %C3%A9.
            encoded += QLatin1Char('%') + QString::number(uint(c), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        }
    }
    return encoded;
}

}  // namespace

PairingQrPayload PairingQrPayload::make(QString id, QString name, QStringList hosts, int port, QString code,
                                        QString fp) {
    if (hosts.isEmpty()) throw std::invalid_argument("hosts: empty");
    if (port < 1 || port > 65535) throw std::out_of_range("Value not in range: port");
    // The anchors make the whole text count; without them a longer text that contains 64 hex
    // digits would pass. Upper-case digits are refused, in line with the lower-case output of
    // pemFingerprint.
    static const QRegularExpression kDigest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!kDigest.match(fp).hasMatch()) throw FormatError(QStringLiteral("Expected a SHA-256 hex digest"), fp);
    return PairingQrPayload{1, std::move(id), std::move(name), std::move(hosts), port, std::move(code), std::move(fp)};
}

QString PairingQrPayload::toUri() const {
    const std::pair<const char*, QString> parameters[] = {
        {"v", QString::number(v)},
        {"id", id},
        {"name", name},
        {"hosts", hosts.join(QLatin1Char(','))},
        {"port", QString::number(port)},
        {"code", code},
        {"fp", fp},
    };
    QStringList query;
    for (const auto& [key, value] : parameters) {
        const QString encodedKey = queryComponent(QLatin1String(key));
        // An empty value leaves the bare key without an equals sign. The comma between hosts is
        // encoded along with them, so a,b goes out as a%2Cb.
        query << (value.isEmpty() ? encodedKey : encodedKey + QLatin1Char('=') + queryComponent(value));
    }
    return QStringLiteral("tessaline://pair?") + query.join(QLatin1Char('&'));
}

QString readBoundedString(const Json& object, const char* key, int maxLength) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
        const QString text = toQString(it->get<std::string>());
        // The length counts UTF-16 units, so an emoji outside the basic plane takes two. A text of
        // exactly maxLength passes; an empty one is treated like a missing field, and the error
        // names the key but not the value.
        if (!text.isEmpty() && text.size() <= maxLength) return text;
    }
    throw FormatError(QStringLiteral("Invalid field"), QLatin1String(key));
}

PairStartRequest PairStartRequest::fromJson(const Json& object) {
    PairStartRequest request;
    request.phone.deviceId = readBoundedString(object, "device_id", kFieldLimit);
    request.phone.deviceName = readBoundedString(object, "device_name", kFieldLimit);
    request.phone.model = readBoundedString(object, "model", kFieldLimit);
    request.commitment = readBoundedString(object, "commitment", kCommitmentLimit);
    const auto code = object.find("code");
    // A missing code and a null one both mean no code, but one that is present must be valid: an
    // empty string or a number is an error, not an absent code.
    if (code != object.end() && !code->is_null()) request.code = readBoundedString(object, "code", kFieldLimit);
    return request;
}

Json PairStartRequest::toJson() const {
    Json json{{"device_id", toStd(phone.deviceId)},
              {"device_name", toStd(phone.deviceName)},
              {"model", toStd(phone.model)},
              {"commitment", toStd(commitment)}};
    // Left out when unset, which fromJson reads back as no code.
    if (code) json["code"] = toStd(*code);
    return json;
}

Json PairStartResponse::toJson() const {
    return Json{{"pairing_id", toStd(pairingId)}, {"server_nonce", toStd(serverNonce)}};
}

PairConfirmRequest PairConfirmRequest::fromJson(const Json& object) {
    PairConfirmRequest request;
    request.pairingId = readBoundedString(object, "pairing_id", kFieldLimit);
    request.phoneNonce = readBoundedString(object, "phone_nonce", kFieldLimit);
    return request;
}

Json PairConfirmRequest::toJson() const {
    return Json{{"pairing_id", toStd(pairingId)}, {"phone_nonce", toStd(phoneNonce)}};
}

RenameRequest RenameRequest::fromJson(const Json& object) {
    return RenameRequest{readBoundedString(object, "device_name", kFieldLimit)};
}

Json RenameRequest::toJson() const { return Json{{"device_name", toStd(deviceName)}}; }

// Writes into the caller's object, so a larger answer can carry these fields beside its own;
// existing keys of the same names are overwritten.
void DesktopInfo::appendTo(Json& object) const {
    object["desktop_id"] = toStd(desktopId);
    object["desktop_name"] = toStd(desktopName);
    object["protocol_min"] = 1;
    object["protocol_max"] = 1;
    if (appVersion) object["app_version"] = toStd(*appVersion);
}

Json DesktopInfo::toJson() const {
    Json object = Json::object();
    appendTo(object);
    return object;
}

QString shortAuthString(const QString& fingerprint, const QString& deviceId, const QString& phoneNonce,
                        const QString& serverNonce) {
    // The separators mark where a field ends: without them ab before c would give the same text as
    // a before bc. Both sides must join the same fields in this order, or their digits differ.
    const QString text = QLatin1String(kShortAuthLabel) + QLatin1Char('|') + fingerprint + QLatin1Char('|') +
                         deviceId + QLatin1Char('|') + phoneNonce + QLatin1Char('|') + serverNonce;
    Sha256Digest digest;
    digest.add(text.toUtf8());
    // The digest's first four bytes, most significant first.
    const quint32 number = digest.hex().left(8).toUInt(nullptr, 16);
    // The modulo keeps the last six decimal digits and zeros fill the front: a digest that starts
    // with 000f4247 gives 1,000,007 and so 000007.
    return QStringLiteral("%1").arg(number % 1000000U, 6, 10, QLatin1Char('0'));
}

}  // namespace tl
