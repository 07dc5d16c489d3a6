#pragma once

#include "app/core/date_time.h"
#include "app/core/json.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tl {

// How long a desktop user has to allow a pairing, a started pairing waits for its confirmation, and a
// pairing code stays valid.
inline constexpr std::chrono::seconds kApprovalWait{120};
inline constexpr std::chrono::seconds kPendingPairingLifetime{180};
inline constexpr std::chrono::seconds kPairingCodeLifetime{300};
// While the QR code is shown its code is replaced this often, before it expires.
inline constexpr std::chrono::seconds kPairingCodeRenewal{290};
// Starts refused while this many pairings wait for their confirmation.
inline constexpr int kMaxPendingPairings = 8;
// Wrong codes after which the current code is withdrawn.
inline constexpr int kMaxCodeFailures = 5;

// The one-time code of the QR code shown now.
struct PairingCode {
    // 32 random bytes as base64url without padding.
    QString code;
    DateTime expiresAt;
    // Wrong codes received while this one was current.
    int failures = 0;
};

// What the pairing QR code carries.
struct PairingQrPayload {
    int v = 1;
    QString id;
    QString name;
    // Never empty.
    QStringList hosts;
    int port = 0;
    QString code;
    // The certificate's SHA-256 fingerprint, 64 lower-case hex digits.
    QString fp;

    // Checks the payload: no hosts (std::invalid_argument "hosts: empty"), a port outside 1..65535
    // (std::out_of_range "Value not in range: port"), a fingerprint that is not lower-case SHA-256 hex
    // (FormatError "Expected a SHA-256 hex digest").
    static PairingQrPayload make(QString id, QString name, QStringList hosts, int port, QString code, QString fp);

    // "tessaline://pair?v=1&id=...&name=...&hosts=...&port=...&code=...&fp=...", each key and value encoded as a
    // URI query component (space as "+", hosts joined with an encoded ","); an empty value is written as its key
    // alone.
    QString toUri() const;
};

// The pairing phone as it describes itself; each text 1 to 128 characters.
struct PhoneDescriptor {
    QString deviceId;
    QString deviceName;
    QString model;
    bool operator==(const PhoneDescriptor&) const = default;
};

// The body of POST /v1/pair/start.
struct PairStartRequest {
    PhoneDescriptor phone;
    // SHA-256 hex of the phone's nonce.
    QString commitment;
    // The QR code's one-time code, when the phone scanned it.
    std::optional<QString> code;

    // Reads the keys in order; the first bad one is a FormatError "Invalid field" naming it.
    static PairStartRequest fromJson(const Json& object);
    Json toJson() const;
};

struct PairStartResponse {
    QString pairingId;
    QString serverNonce;
    Json toJson() const;
};

// The body of POST /v1/pair/confirm.
struct PairConfirmRequest {
    QString pairingId;
    QString phoneNonce;
    static PairConfirmRequest fromJson(const Json& object);
    Json toJson() const;
};

// The body of PATCH /v1/me.
struct RenameRequest {
    QString deviceName;
    static RenameRequest fromJson(const Json& object);
    Json toJson() const;
};

// The desktop's handshake fields: the body of GET /v1/info, and part of the pairing and /v1/me answers.
struct DesktopInfo {
    QString desktopId;
    QString desktopName;
    // Left out of the JSON when unknown.
    std::optional<QString> appVersion;

    // {"desktop_id", "desktop_name", "protocol_min": 1, "protocol_max": 1, "app_version"}.
    Json toJson() const;
    // The keys of `toJson` appended to `object`.
    void appendTo(Json& object) const;
};

// A pairing started and not yet confirmed.
struct PendingPairing {
    PairStartRequest request;
    QString serverNonce;
    // The start carried the current pairing code: no approval is asked for.
    bool viaQr = false;
    DateTime createdAt;
};

// A pairing that waits for the desktop user's decision.
struct PairingApproval {
    QString pairingId;
    PhoneDescriptor phone;
    // The six-digit short authentication string.
    QString code;
    // Finishes once when the confirmation stops waiting: answered, timed out or failed.
    QFuture<void> done;
};

// The text of `object[key]`: a string of 1 to `maxLength` characters, else the FormatError "Invalid field" with
// the key as its source.
QString readBoundedString(const Json& object, const char* key, int maxLength);

// The six digits both sides show when a phone pairs by discovery: SHA-256 over the label, the fingerprint, the
// phone's device id, the phone's nonce and the server's nonce joined by "|"; its first four bytes as a big-endian
// number modulo 1,000,000, padded to six digits.
QString shortAuthString(const QString& fingerprint, const QString& deviceId, const QString& phoneNonce,
                        const QString& serverNonce);

}  // namespace tl
