// The pairing records, the QR code's URI and the short authentication string.
#include "app/core/format_error.h"
#include "app/servers/phone/pairing.h"

#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

// 32 copies of "ab" make 64 lower-case hex characters, the length of a SHA-256 digest in hex. The
// refusal cases further down each break one property of this value.
const QString kFingerprint = QStringLiteral("ab").repeated(32);

TEST(PairingQrPayloadTest, WritesItsUriWithEncodedQueryComponents) {
    // The desktop name covers three encoding rules at once: the blank becomes "+", "ä" becomes its
    // two UTF-8 bytes %C3%A4, and "&" becomes %26 so that it cannot end the parameter. The hosts
    // share one parameter, and even the comma that joins them is encoded, as %2C.
    const PairingQrPayload payload = PairingQrPayload::make(
        QStringLiteral("AaPl-k_Z"), QStringLiteral("Desk Mäx & Co"),
        {QStringLiteral("192.168.1.10"), QStringLiteral("fd00::5")}, 47321, QStringLiteral("c0d3~x"), kFingerprint);
    // The whole string is compared, so the order of the parameters and the leading v=1 are fixed
    // as well.
    EXPECT_EQ(payload.toUri(), QStringLiteral("tessaline://pair?v=1&id=AaPl-k_Z&name=Desk+M%C3%A4x+%26+Co"
                                              "&hosts=192.168.1.10%2Cfd00%3A%3A5&port=47321&code=c0d3~x&fp=") +
                                   kFingerprint);
    // An empty value is written as its key alone.
    const PairingQrPayload unnamed = PairingQrPayload::make(QStringLiteral("id"), QString(),
                                                            {QStringLiteral("127.0.0.1")}, 1, QString(), kFingerprint);
    EXPECT_EQ(unnamed.toUri(), QStringLiteral("tessaline://pair?v=1&id=id&name&hosts=127.0.0.1&port=1&code&fp=") +
                                   kFingerprint);
}

TEST(PairingQrPayloadTest, RefusesNoHostsABadPortOrAFingerprintThatIsNotLowerCaseHex) {
    const QStringList hosts{QStringLiteral("10.0.0.2")};
    // Id, name and code stay valid in each call, so a throw can only come from the hosts, the port
    // or the fingerprint.
    const auto make = [&](QStringList h, int port, QString fp) {
        return PairingQrPayload::make(QStringLiteral("id"), QStringLiteral("Desk"), std::move(h), port,
                                      QStringLiteral("code"), std::move(fp));
    };
    EXPECT_THROW(make({}, 47321, kFingerprint), std::invalid_argument);
    // The hosts are checked first.
    EXPECT_THROW(make({}, 0, QString()), std::invalid_argument);
    // These lie just outside the range 1 to 65535 on both sides, plus a negative number; the port
    // printed on failure tells which one got through.
    for (const int port : {0, 65536, -1}) EXPECT_THROW(make(hosts, port, kFingerprint), std::out_of_range) << port;
    EXPECT_NO_THROW(make(hosts, 65535, kFingerprint));
    // In turn: the wrong case, one character short, one too long, the right length but not hex,
    // and a trailing newline, which a regular expression ending in "$" could let pass.
    for (const QString& fp : {kFingerprint.toUpper(), kFingerprint.left(63), kFingerprint + QLatin1Char('a'),
                              QStringLiteral("zz").repeated(32), kFingerprint + QLatin1Char('\n')})
        EXPECT_THROW(make(hosts, 1, fp), FormatError) << fp.toStdString();
}

TEST(PairingRecordsTest, ReadEachTextFieldWithinItsLimits) {
    // The code is null here, which reads the same as a missing key; the other four fields must be
    // texts.
    const Json valid{{"device_id", "phone-1"},
                     {"device_name", "Pixel"},
                     {"model", "Pixel 8"},
                     {"commitment", std::string(64, 'c')},
                     {"code", nullptr}};
    const PairStartRequest start = PairStartRequest::fromJson(valid);
    EXPECT_EQ(start.phone, (PhoneDescriptor{QStringLiteral("phone-1"), QStringLiteral("Pixel"), QStringLiteral("Pixel 8")}));
    EXPECT_FALSE(start.code.has_value());
    // A missing code is left out when written, not written as null.
    EXPECT_FALSE(start.toJson().contains("code"));

    // Each row spoils one field of the valid body. The long values are one character over the
    // limit: 129 against 128, and 65 against the 64 of a hex digest. Null is refused for the model
    // although the code may be null.
    const struct {
        const char* key;
        Json value;
    } invalid[] = {
        {"device_id", ""},
        {"device_id", std::string(129, 'x')},
        {"device_name", 7},
        {"model", nullptr},
        {"commitment", std::string(65, 'c')},
        {"code", ""},
        {"code", std::string(129, 'x')},
        {"code", false},
    };
    for (const auto& c : invalid) {
        Json body = valid;
        body[c.key] = c.value;
        try {
            PairStartRequest::fromJson(body);
            ADD_FAILURE() << c.key << " " << c.value.dump();
        } catch (const FormatError& error) {
            // The message is the same for each bad field; only the source tells which key was at
            // fault.
            EXPECT_EQ(error.message(), QStringLiteral("Invalid field"));
            EXPECT_EQ(error.source(), QLatin1String(c.key));
        }
    }
    // Characters, not bytes, are counted.
    Json wide = valid;
    // "é" takes two bytes in UTF-8, so this name is 256 bytes long and a limit of 128 bytes would
    // refuse it.
    wide["device_name"] = QStringLiteral("é").repeated(128).toStdString();
    EXPECT_EQ(PairStartRequest::fromJson(wide).phone.deviceName.size(), 128);

    // The first bad key in reading order is the one named.
    try {
        // Both keys are bad here, pairing_id missing and phone_nonce empty, and the missing one is
        // reported.
        PairConfirmRequest::fromJson(Json{{"phone_nonce", ""}});
        ADD_FAILURE();
    } catch (const FormatError& error) {
        EXPECT_EQ(error.source(), QStringLiteral("pairing_id"));
    }
    const PairConfirmRequest confirm{QStringLiteral("p"), QStringLiteral("n")};
    EXPECT_EQ(PairConfirmRequest::fromJson(confirm.toJson()).phoneNonce, QStringLiteral("n"));
    EXPECT_EQ(RenameRequest::fromJson(Json{{"device_name", "New"}}).deviceName, QStringLiteral("New"));
}

TEST(PairingRecordsTest, DesktopInfoLeavesOutAnUnknownVersion) {
    DesktopInfo info{QStringLiteral("id"), QStringLiteral("Desk"), std::nullopt};
    // Comparing the dumped text also fixes the key order; a JSON type that sorts its keys would
    // put app_version first once it is set.
    EXPECT_EQ(info.toJson().dump(), R"({"desktop_id":"id","desktop_name":"Desk","protocol_min":1,"protocol_max":1})");
    info.appVersion = QStringLiteral("1.2.0+10");
    EXPECT_EQ(info.toJson().dump(),
              R"({"desktop_id":"id","desktop_name":"Desk","protocol_min":1,"protocol_max":1,"app_version":"1.2.0+10"})");
}

TEST(ShortAuthStringTest, IsSixDigitsFromTheDigestOfBothSidesValues) {
    // The expected digits are written out because comparing the function with itself would not
    // notice a change in what it digests.
    EXPECT_EQ(shortAuthString(kFingerprint, QStringLiteral("phone-1"), QStringLiteral("nonce-p"),
                              QStringLiteral("nonce-s")),
              QStringLiteral("185374"));
    // Padded with zeros to six digits.
    EXPECT_EQ(shortAuthString(kFingerprint, QStringLiteral("phone-4"), QStringLiteral("nonce-p"),
                              QStringLiteral("nonce-s")),
              QStringLiteral("027160"));
    // The same values with the two nonces swapped give other digits, so each side must pass the
    // phone's nonce before the server's.
    EXPECT_NE(shortAuthString(kFingerprint, QStringLiteral("phone-1"), QStringLiteral("nonce-s"),
                              QStringLiteral("nonce-p")),
              QStringLiteral("185374"));
}

}  // namespace
}  // namespace tl
