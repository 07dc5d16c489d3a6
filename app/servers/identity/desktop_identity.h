#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QString>

#include <memory>

namespace tl {

// What phones and nearby devices know this computer by: a random id, an EC P-256 key and a self-signed
// certificate over it. Made once, kept in the identity folder, loaded once per run.
struct DesktopIdentity {
    // 43 characters: 32 random bytes as base64url without padding.
    QString desktopId;
    QString certificatePem;
    QString privateKeyPem;
    // SHA-256 of the certificate's DER bytes, 64 lower-case hex digits.
    QString fingerprint;

    // An identity of these parts with the fingerprint computed from the certificate; throws std::runtime_error
    // when the certificate is not PEM.
    static DesktopIdentity fromParts(QString desktopId, QString certificatePem, QString privateKeyPem);

    // A TLS server configuration with this certificate and key, made anew on each call. Throws
    // std::runtime_error when TLS cannot read them.
    QSslConfiguration securityContext() const;

    bool operator==(const DesktopIdentity&) const = default;
};

// What the loader yields; every user of one run shares it.
using DesktopIdentityHolder = std::shared_ptr<const DesktopIdentity>;

// A new identity in memory: a fresh key pair, id and certificate (valid 7,300 days from the time source's time,
// serial number that time in microseconds since the epoch).
DesktopIdentity generateDesktopIdentity(const std::shared_ptr<TimeSource>& time = systemTime());

// SHA-256 of the DER bytes inside a PEM text, as lower-case hex. Throws std::runtime_error when the text is not
// PEM (first line no begin marker, last line no end marker, fewer than two lines) or its base64 is invalid.
QString pemFingerprint(const QString& pem);

// The folder of the identity's three files: "identity" in the application-support folder.
QString identityFolder();

// The identity kept in `folder`, or a new one written there (private key, certificate, then id, each flushed to
// disk) when any of the three files is missing. Blocks; throws std::runtime_error.
DesktopIdentity readOrCreateDesktopIdentity(const QString& folder);

// The identity of this run: read from the identity folder, or generated and written there when any of its three
// files is missing. Every call during one run shares the first call's load; a failed load is forgotten, so the
// next call tries again.
QCoro::Task<DesktopIdentityHolder> loadDesktopIdentity();

}  // namespace tl
