/*
 * Feeds sample texts, field keys and one whole record to the redaction functions and compares the
 * results exactly. Text is judged by patterns, while a field is judged by its key first: a
 * sensitive key hides the whole value, and other values go through the text patterns. The samples
 * that must stay unchanged matter as much as the others, since they mark where each pattern stops.
 */
#include "app/core/diagnostics/log_redaction.h"

#include "tests/core/diagnostics/diagnostics_test_support.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(RedactLogText, AppliesTheRulesInOrder) {
    // Later rules see what earlier ones left. In "Authorization: Bearer abc" the bearer rule first
    // gives "Authorization: Bearer <redacted>", then the key rule takes the word Bearer as the
    // value, hence two marks. An address is replaced only when it has a query, and the match ends
    // before a quote or a #. The eyJ form needs three dotted parts and exact letter case.
    const test::TextCase cases[] = {
        {u"Bearer abc.def", u"Bearer <redacted>"},
        {u"header bearer   xyz tail", u"header Bearer <redacted> tail"},
        {u"BEARER\u00a0tok", u"Bearer <redacted>"},  // a no-break space is white space
        {u"Bearer", u"Bearer"},
        {u"GET https://h.example/a?b=1&c=2 done", u"GET <url> done"},
        {u"https://h.example/a/b done", u"https://h.example/a/b done"},
        {u"HTTPS://H.example/?", u"<url>"},
        {u"url=\"https://h/p?q=1\" next", u"url=\"<url>\" next"},
        {u"https://h/p?q=1#frag", u"<url>#frag"},
        {u"custom+scheme.x-y://h/p?x", u"<url>"},
        {u"jwt eyJhbGciOi.eyJzdWIiOjF9.sig-_x end", u"jwt <redacted> end"},
        {u"EYJhbGciOi.eyJzdWIiOjF9.sig", u"EYJhbGciOi.eyJzdWIiOjF9.sig"},
        {u"eyJonly.two", u"eyJonly.two"},
        {u"password: hunter2", u"password: <redacted>"},
        {u"Token=abc secret = s3 x", u"Token=<redacted> secret = <redacted> x"},
        {u"PASSWORD:x", u"PASSWORD:<redacted>"},
        {u"accessToken=abc", u"accessToken=abc"},  // no word boundary before "Token"
        {u"token", u"token"},
        {u"Authorization: Bearer abc", u"Authorization: <redacted> <redacted>"},
        {u"https://h/p?access_token=eyJa.b.c x", u"<url> x"},
        {u"nothing to hide \u00e9", u"nothing to hide \u00e9"},
    };
    test::expectConversions(redactLogText, cases);
}

TEST(RedactLogText, SensitiveKeysInAnyLetterCase) {
    // A sensitive word may be just a part of the key, as in set-cookie and PASSWORD_hint.
    for (const char* key : {"accessToken", "Cookie", "deviceLink", "api_key", "APIKEY", "pairingCode", "pairing_code",
                            "passwd", "clientSecret", "Authorization", "set-cookie", "PASSWORD_hint"})
        EXPECT_TRUE(isSensitiveKey(QString::fromLatin1(key))) << key;
    // Halves of the sensitive pairs, such as device, code and pairing, do not count alone. The
    // hyphen in api-key is not taken for the underscore of api_key.
    for (const char* key : {"device", "code", "key", "path", "name", "api-key", "auth", "pairing"})
        EXPECT_FALSE(isSensitiveKey(QString::fromLatin1(key))) << key;
}

TEST(RedactedRecord, KeepsTimeLevelComponentAndKeys) {
    const LogRecord record{DateTime::fromUtc(2024, 1, 1),
                           LogLevel::warning,
                           QStringLiteral("token=abc"),
                           QStringLiteral("sent Bearer xyz to https://h/p?k=v"),
                           {{QStringLiteral("accessToken"), QStringLiteral("plain")},
                            {QStringLiteral("Cookie"), QString()},
                            {QStringLiteral("url"), QStringLiteral("https://h/p?k=v")},
                            {QStringLiteral("note"), QStringLiteral("secret: s")}}};
    // The component stays as it is even where its text would match a rule. "plain" matches no text
    // rule and goes because of its key alone, and the empty Cookie value gets the mark as well.
    const LogRecord expected{record.time,
                             LogLevel::warning,
                             QStringLiteral("token=abc"),
                             QStringLiteral("sent Bearer <redacted> to <url>"),
                             {{QStringLiteral("accessToken"), QStringLiteral("<redacted>")},
                              {QStringLiteral("Cookie"), QStringLiteral("<redacted>")},
                              {QStringLiteral("url"), QStringLiteral("<url>")},
                              {QStringLiteral("note"), QStringLiteral("secret: <redacted>")}}};
    EXPECT_EQ(redactedRecord(record), expected);
}

}  // namespace
}  // namespace tl
