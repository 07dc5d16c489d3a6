// The desktop identity: its three files, their exact formats, the certificate's fields and its use for TLS.
#include "app/servers/identity/desktop_identity.h"
#include "app/core/utilities.h"
#include "app/servers/http/api_router.h"
#include "app/servers/http/http_server.h"
#include "tests/servers/http_test_support.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace tl {
namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Reads a PEM text with one of OpenSSL's PEM readers.
template <typename T, typename Free>
std::unique_ptr<T, Free> readPem(const QString& pem, T* (*read)(BIO*, T**, pem_password_cb*, void*)) {
    const QByteArray bytes = pem.toUtf8();
    BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    std::unique_ptr<T, Free> value(read(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return value;
}

qint64 serialNumber(const X509* certificate) {
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    char* decimal = BN_bn2dec(number);
    const qint64 serial = QByteArray(decimal).toLongLong();
    OPENSSL_free(decimal);
    BN_free(number);
    return serial;
}

qint64 notBeforeSeconds(const X509* certificate) {
    struct tm notBefore {};
    ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &notBefore);
    return qint64(timegm(&notBefore));
}

QString text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(DesktopIdentityTest, FirstLoadWritesThreeFilesInTheirExactFormats) {
    const QString folder = identityFolder();
    ASSERT_FALSE(QDir(folder).exists());
    const qint64 before = DateTime::now().micros;
    const DesktopIdentityHolder identity = test::runTask(loadDesktopIdentity());
    const qint64 after = DateTime::now().micros;

    EXPECT_EQ(test::fileMode(folder), 0700);
    EXPECT_EQ(test::fileMode(folder + QStringLiteral("/private_key.pem")), 0600);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"certificate.pem", "desktop_id", "private_key.pem"}));

    const QString id = text(folder + QStringLiteral("/desktop_id"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(identity->desktopId, id);

    const QString certificatePem = text(folder + QStringLiteral("/certificate.pem"));
    const QString keyPem = text(folder + QStringLiteral("/private_key.pem"));
    EXPECT_EQ(identity->certificatePem, certificatePem);
    EXPECT_EQ(identity->privateKeyPem, keyPem);
    // Certificate: marker, LF, base64 lines of 64 joined by CR LF, LF, end marker, no final break.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-----BEGIN CERTIFICATE-----\\n([A-Za-z0-9+/]{64}\\r\\n)*"
                                                  "[A-Za-z0-9+/=]{1,64}\\n-----END CERTIFICATE-----$"))
                    .match(certificatePem)
                    .hasMatch());
    // Key: the EC private key structure, lines of 64 joined by LF, no final break.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-----BEGIN EC PRIVATE KEY-----\\n([A-Za-z0-9+/]{64}\\n)*"
                                                  "[A-Za-z0-9+/=]{1,64}\\n-----END EC PRIVATE KEY-----$"))
                    .match(keyPem)
                    .hasMatch());

    const auto certificate = readPem<X509, X509Free>(certificatePem, PEM_read_bio_X509);
    const auto key = readPem<EVP_PKEY, KeyFree>(keyPem, PEM_read_bio_PrivateKey);
    ASSERT_TRUE(certificate && key);
    EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 256);
    char curve[64] = {};
    EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, nullptr);
    EXPECT_STREQ(curve, "prime256v1");

    EXPECT_EQ(X509_get_version(certificate.get()), 2);  // version 3
    EXPECT_EQ(X509_get_ext_count(certificate.get()), 0);
    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
    char name[256] = {};
    X509_NAME_oneline(X509_get_subject_name(certificate.get()), name, sizeof name);
    EXPECT_EQ(QString::fromUtf8(name), QStringLiteral("/CN=TessaLine ") + id);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())), 0);
    int days = 0, seconds = 0;
    ASSERT_EQ(
        ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()), X509_get0_notAfter(certificate.get())),
        1);
    EXPECT_EQ(days, 7300);
    EXPECT_EQ(seconds, 0);
    const qint64 serial = serialNumber(certificate.get());
    EXPECT_GE(serial, before);
    EXPECT_LE(serial, after);
    EXPECT_EQ(notBeforeSeconds(certificate.get()), serial / 1000000);

    // The fingerprint is the SHA-256 of the DER certificate.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    EXPECT_EQ(identity->fingerprint, sha256Hex(QByteArray(reinterpret_cast<const char*>(der), length)));
    OPENSSL_free(der);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(identity->fingerprint).hasMatch());
}

TEST(DesktopIdentityTest, ConcurrentLoadsShareOneGenerationAndAFailedLoadIsTriedAgain) {
    const QString base = QFileInfo(identityFolder()).path();
    QDir().mkpath(base);
    {
        test::UnwritableFolder unwritable(base);
        ASSERT_TRUE(unwritable.isUnwritable());
        EXPECT_THROW(test::runTask(loadDesktopIdentity()), std::exception);
    }
    QCoro::Task<DesktopIdentityHolder> first = loadDesktopIdentity();
    QCoro::Task<DesktopIdentityHolder> second = loadDesktopIdentity();
    const DesktopIdentityHolder a = test::runTask(std::move(first));
    const DesktopIdentityHolder b = test::runTask(std::move(second));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(test::runTask(loadDesktopIdentity()).get(), a.get());
    EXPECT_EQ(text(identityFolder() + QStringLiteral("/desktop_id")), a->desktopId);
}

TEST(DesktopIdentityTest, LaterStartsReadTheFilesAndAMissingFileRenewsAllThree) {
    test::TempDir dir;
    const QString folder = dir.filePath(QStringLiteral("identity"));
    const DesktopIdentity first = readOrCreateDesktopIdentity(folder);
    EXPECT_EQ(readOrCreateDesktopIdentity(folder), first);

    // A line break after the id is not part of it.
    dir.write(QStringLiteral("identity/desktop_id"), (first.desktopId + QStringLiteral("\n")).toUtf8());
    EXPECT_EQ(readOrCreateDesktopIdentity(folder).desktopId, first.desktopId);

    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/desktop_id")));
    const DesktopIdentity renewed = readOrCreateDesktopIdentity(folder);
    EXPECT_NE(renewed.desktopId, first.desktopId);
    EXPECT_NE(renewed.fingerprint, first.fingerprint);
    EXPECT_NE(renewed.privateKeyPem, first.privateKeyPem);
    EXPECT_EQ(text(folder + QStringLiteral("/private_key.pem")), renewed.privateKeyPem);

    // A certificate that is not PEM fails the load and stays as it is.
    dir.write(QStringLiteral("identity/certificate.pem"), "not a certificate");
    EXPECT_THROW(readOrCreateDesktopIdentity(folder), std::runtime_error);
    EXPECT_EQ(text(folder + QStringLiteral("/certificate.pem")), QStringLiteral("not a certificate"));
    for (const char* pem : {"-----BEGIN X-----\n!!!!\n-----END X-----", "-----END X-----", "-----BEGIN X-----\nAAAA"})
        EXPECT_THROW(pemFingerprint(QString::fromLatin1(pem)), std::runtime_error) << pem;
}

TEST(DesktopIdentityTest, TheSerialNumberIsTheGenerationTimeToTheMicrosecond) {
    const qint64 generated = 1'700'000'000'123'456;
    const DesktopIdentity identity =
        generateDesktopIdentity(std::make_shared<test::ManualTime>(DateTime::fromMicros(generated, true)));
    const auto certificate = readPem<X509, X509Free>(identity.certificatePem, PEM_read_bio_X509);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(serialNumber(certificate.get()), generated);
    EXPECT_EQ(notBeforeSeconds(certificate.get()), 1'700'000'000);
}

TEST(DesktopIdentityTest, ServesTlsThatOpensslAccepts) {
    const DesktopIdentity identity = generateDesktopIdentity();
    const std::unique_ptr<HttpServer> server = HttpServer::bindAnyAddress(0, identity.securityContext());
    const ApiRouter router(ApiRouter::Kind::phone, {});
    server->listen([&router](std::shared_ptr<HttpRequest> r) { return router.handle(std::move(r)); }, {});

    struct Case {
        QStringList protocol;
        bool accepted;
    };
    for (const Case& c : {Case{{"-tls1_3"}, true}, Case{{"-tls1_2"}, true},
                          Case{{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false}}) {
        QProcess client;
        client.start(QStringLiteral("openssl"),
                     QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(server->port()),
                                 "-servername", "localhost", "-showcerts", "-ign_eof"} +
                         c.protocol);
        ASSERT_TRUE(client.waitForStarted());
        client.write("GET /x HTTP/1.1\r\nhost: a\r\nconnection: close\r\n\r\n");
        client.closeWriteChannel();
        ASSERT_TRUE(test::processEventsUntil([&] { return client.state() == QProcess::NotRunning; }));
        const QByteArray output = client.readAllStandardOutput();
        if (!c.accepted) {
            EXPECT_FALSE(output.contains("HTTP/1.1 404")) << c.protocol.join(' ').toStdString();
            continue;
        }
        EXPECT_TRUE(output.contains("HTTP/1.1 404")) << output.toStdString();
        // The certificate the server showed is the identity's, byte for byte.
        const qsizetype begin = output.indexOf("-----BEGIN CERTIFICATE-----");
        const qsizetype end = output.indexOf("-----END CERTIFICATE-----");
        ASSERT_TRUE(begin >= 0 && end > begin);
        const QString shown = QString::fromLatin1(output.mid(begin, end - begin + 25));
        EXPECT_EQ(pemFingerprint(shown), identity.fingerprint);
    }
}

}  // namespace
}  // namespace tl
