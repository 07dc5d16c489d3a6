/*
 * Makes, stores and loads the key and self-signed certificate this computer shows its peers.
 * loadDesktopIdentity starts one readOrCreateDesktopIdentity on a pool thread and lets its callers
 * wait for the same future; that function either reads the stored files or generates an identity
 * and writes it. Both ways end in fromParts, so the fingerprint is derived from the certificate
 * text and not stored. The shared future is a function static used without a lock, so calls of
 * loadDesktopIdentity belong on one thread.
 */
#include "app/servers/identity/desktop_identity.h"

#include "app/core/fs/file_system.h"
#include "app/core/private_files.h"
#include "app/core/thread_pool.h"
#include "app/core/utilities.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace tl {
namespace {

constexpr int kValidityDays = 7300;
// These names are part of the stored data: after a change of one, the next start finds the set
// incomplete and generates a new identity with another id and fingerprint.
const QString kIdFile = QStringLiteral("desktop_id");
const QString kCertificateFile = QStringLiteral("certificate.pem");
const QString kKeyFile = QStringLiteral("private_key.pem");

// Wraps an OpenSSL free function as a deleter, so that the handles below are released on every
// path, also when check throws halfway through the generation.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* value) const { Free(value); }
};
using PKey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Request = std::unique_ptr<X509_REQ, Freer<X509_REQ, X509_REQ_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Name = std::unique_ptr<X509_NAME, Freer<X509_NAME, X509_NAME_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("identity generation failed: ") + what);
}

// Encodes in two passes: with a null output the i2d functions only return the length, then the
// second call fills a buffer of that size. The encoder advances the pointer it is given, hence the
// separate out.
template <typename T, int (*Encode)(const T*, unsigned char**)>
QByteArray derBytes(const T* value) {
    const int size = Encode(value, nullptr);
    check(size > 0, "DER encoding");
    QByteArray bytes(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    check(Encode(value, &out) == size, "DER encoding");
    return bytes;
}

// The key comes out in its type's own format, for EC the structure that the label EC PRIVATE KEY
// announces, not PKCS #8.
int encodePrivateKey(const EVP_PKEY* key, unsigned char** out) { return i2d_PrivateKey(key, out); }

// A PEM text: the begin marker, a line feed, the base64 in lines of 64 characters joined by `separator`, a
// line feed and the end marker, without a final line break.
QString pemText(const char* label, const QByteArray& der, QLatin1String separator) {
    const QByteArray base64 = der.toBase64();
    QStringList lines;
    // mid stops at the end of the text, so the last line takes the rest: 100 characters give lines
    // of 64 and 36.
    for (qsizetype at = 0; at < base64.size(); at += 64) lines << QString::fromLatin1(base64.mid(at, 64));
    const QString marker = QString::fromLatin1(label);
    return QStringLiteral("-----BEGIN %1-----\n").arg(marker) + lines.join(separator) +
           QStringLiteral("\n-----END %1-----").arg(marker);
}

// X.509 limits a common name to 64 characters and OpenSSL refuses a longer one. The prefix's 10
// and the id's 43 make 53, so a longer prefix has 11 characters to spare.
Name commonName(const QString& desktopId) {
    Name name(X509_NAME_new());
    const QByteArray cn = (QStringLiteral("TessaLine ") + desktopId).toUtf8();
    check(name && X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(cn.constData()), int(cn.size()), -1,
                                             0) == 1,
          "subject");
    return name;
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    return QString::fromUtf8(file.readAll());
}

// Writes the whole file durably (it outlives a power loss whole or not at all), readable and writable by its
// owner only.
void writeText(const QString& path, const QString& text) { writeFileDurably(path, text.toUtf8(), 0600); }

}  // namespace

DesktopIdentity readOrCreateDesktopIdentity(const QString& folder) {
    const QDir dir(folder);
    if (dir.exists(kIdFile) && dir.exists(kCertificateFile) && dir.exists(kKeyFile)) {
        return DesktopIdentity::fromParts(readText(dir.filePath(kIdFile)).trimmed(),
                                          readText(dir.filePath(kCertificateFile)), readText(dir.filePath(kKeyFile)));
    }
    ensurePrivateFolder(folder);
    const DesktopIdentity identity = generateDesktopIdentity();
    // The id goes last: in a folder that has none yet, a write that breaks off earlier leaves the
    // set incomplete, and the next start generates afresh instead of reading a partial identity.
    writeText(dir.filePath(kKeyFile), identity.privateKeyPem);
    writeText(dir.filePath(kCertificateFile), identity.certificatePem);
    writeText(dir.filePath(kIdFile), identity.desktopId);
    return identity;
}

DesktopIdentity DesktopIdentity::fromParts(QString desktopId, QString certificatePem, QString privateKeyPem) {
    // Computed before the return statement, which moves the certificate text away.
    QString fingerprint = pemFingerprint(certificatePem);
    return DesktopIdentity{std::move(desktopId), std::move(certificatePem), std::move(privateKeyPem),
                           std::move(fingerprint)};
}

QSslConfiguration DesktopIdentity::securityContext() const {
    const QSslCertificate certificate(certificatePem.toUtf8(), QSsl::Pem);
    // QSslKey has to be told the algorithm, so a change of key type in generateDesktopIdentity
    // must be followed here.
    const QSslKey key(privateKeyPem.toUtf8(), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    if (certificate.isNull() || key.isNull())
        throw std::runtime_error("the identity's certificate or key is unreadable");
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

DesktopIdentity generateDesktopIdentity(const std::shared_ptr<TimeSource>& time) {
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(bool(key), "key pair");
    const QString desktopId = randomToken(32);
    const Name subject = commonName(desktopId);

    Request request(X509_REQ_new());
    // Version fields count from zero: 0 is version 1 of a signing request, and the 2 set on the
    // certificate below means X.509 version 3.
    check(request && X509_REQ_set_version(request.get(), 0) == 1 &&
              X509_REQ_set_subject_name(request.get(), subject.get()) == 1 &&
              X509_REQ_set_pubkey(request.get(), key.get()) == 1 &&
              X509_REQ_sign(request.get(), key.get(), EVP_sha256()) > 0,
          "signing request");

    const qint64 micros = time->now().micros;
    // Certificate times hold whole seconds, so the fraction is cut off; the serial number keeps
    // the full microseconds.
    const time_t seconds = time_t(micros / 1000000);
    Certificate certificate(X509_new());
    BIGNUM* serialValue = nullptr;
    // BN_dec2bn allocates the number because the pointer is null; serial takes ownership right
    // after the check.
    check(BN_dec2bn(&serialValue, QByteArray::number(micros).constData()) > 0, "serial number");
    const BigNumber serial(serialValue);
    const PKey requestKey(X509_REQ_get_pubkey(request.get()));
    // The handles are tested first, so that the chain stops before a setter receives a null one.
    // Issuer and subject are the same name and the key signs its own public half, which makes the
    // certificate self-signed. Signing comes last because the signature covers the fields set
    // before it.
    check(certificate && requestKey && X509_set_version(certificate.get(), 2) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) &&
              X509_set_issuer_name(certificate.get(), X509_REQ_get_subject_name(request.get())) == 1 &&
              X509_set_subject_name(certificate.get(), X509_REQ_get_subject_name(request.get())) == 1 &&
              ASN1_TIME_set(X509_getm_notBefore(certificate.get()), seconds) &&
              ASN1_TIME_adj(X509_getm_notAfter(certificate.get()), seconds, kValidityDays, 0) &&
              X509_set_pubkey(certificate.get(), requestKey.get()) == 1 &&
              X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0,
          "certificate");

    const QString certificatePem =
        pemText("CERTIFICATE", derBytes<X509, i2d_X509>(certificate.get()), QLatin1String("\r\n"));
    const QString keyPem =
        pemText("EC PRIVATE KEY", derBytes<EVP_PKEY, encodePrivateKey>(key.get()), QLatin1String("\n"));
    return DesktopIdentity::fromParts(desktopId, certificatePem, keyPem);
}

// Trimming each line removes the carriage returns that generateDesktopIdentity puts between the
// base64 lines. The end marker must stand on the last line: a final line feed would split off an
// empty line after it and make this throw, which is why pemText writes none.
QString pemFingerprint(const QString& pem) {
    const QStringList lines = pem.split(QLatin1Char('\n'));
    if (lines.size() < 2 || !lines.first().trimmed().startsWith(QLatin1String("-----BEGIN ")) ||
        !lines.last().trimmed().startsWith(QLatin1String("-----END ")))
        throw std::runtime_error("the certificate is not PEM");
    QByteArray base64;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) base64 += lines[i].trimmed().toLatin1();
    // Decoding is strict because the lenient mode skips invalid characters and would yield the
    // digest of other bytes instead of an error.
    const QByteArray::FromBase64Result der =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!der) throw std::runtime_error("the certificate's base64 is invalid");
    return sha256Hex(*der);
}

QString identityFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty base would otherwise give the path /identity, at the root of the file system.
    if (base.isEmpty()) throw std::runtime_error("no application-support folder");
    return base + QStringLiteral("/identity");
}

QCoro::Task<DesktopIdentityHolder> loadDesktopIdentity() {
    // The load of this run, shared by every caller; forgotten when it fails.
    static std::shared_ptr<QFuture<DesktopIdentityHolder>> pending;
    // Nothing suspends between this test and the assignment, so a call made while a load is
    // running finds it and starts no second one, which could generate a competing identity.
    if (!pending) {
        auto promise = std::make_shared<QPromise<DesktopIdentityHolder>>();
        pending = std::make_shared<QFuture<DesktopIdentityHolder>>(promise->future());
        promise->start();
        startOnThreadPool([promise] {
            try {
                promise->addResult(
                    std::make_shared<const DesktopIdentity>(readOrCreateDesktopIdentity(identityFolder())));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            // The random generators OpenSSL keeps for this pool thread go now, not whenever the thread ends
            // (which may be after the program has checked for leaks on its way out).
            OPENSSL_thread_stop();
            // This completes the future after a result and after an exception alike; without it
            // the waiting callers would never resume.
            promise->finish();
        });
    }
    // The copy keeps this future alive while the coroutine is suspended, since another caller may
    // reset the static pointer meanwhile.
    const std::shared_ptr<QFuture<DesktopIdentityHolder>> load = pending;
    try {
        co_return co_await *load;
    } catch (...) {
        // Every waiter of a failed load passes here. If the first one has cleared the pointer and
        // a retry has already begun, the pointers differ and the retry is left alone.
        if (pending == load) pending.reset();
        throw;
    }
}

}  // namespace tl
