/*
 * Checks the removal of private data from crash reports, from the smallest unit up: plain text,
 * JSON values, breadcrumbs and whole events. The larger units are expected to apply the text rules
 * to the strings they hold and to add rules of their own about keys, kinds of breadcrumb and stack
 * frames. Expected values are written out in full or made from a copy of the input, so a change to
 * a field that should stay also fails.
 */
#include "app/core/diagnostics/crash_scrubbing.h"

#include "tests/core/diagnostics/diagnostics_test_support.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(ScrubCrashText, AppliesTheTenRulesInOrder) {
    // Every input goes through all the rules, so a row that should stay unchanged must get past
    // each of them. The pairs mark the limits: 16 fingerprint bytes are removed and 15 stay, and
    // 24 letters stay until one of them is a digit. The run of 31 hex letters holds no digit,
    // which keeps it clear of rule 10 while it tests rule 9. A path ends at the first blank, so
    // the rest of a file name with a blank in it remains.
    const test::TextCase cases[] = {
        // 1: bearer tokens
        {u"auth bearer abc.def", u"auth Bearer <redacted>"},
        {u"Bearer\u2028x", u"Bearer <redacted>"},
        // 2: URLs with a query
        {u"GET https://h.example/p?a=1&b=2 ok", u"GET <url> ok"},
        {u"see https://h.example/p ok", u"see https://h.example/p ok"},
        // 3: user folders of other systems, up to a blank, quote, <, >, comma, semicolon or )
        {u"/Users/anna/Library/x.txt", u"<path>"},
        {u"open '/home/bob/a b.txt'", u"open '<path> b.txt'"},
        {u"(file:///home/bob/x.db)", u"(<path>)"},
        {u"~/data/x;", u"<path>;"},
        {u"/usr/lib/libQt6Core.so.6", u"/usr/lib/libQt6Core.so.6"},
        {u"/homework/x", u"/homework/x"},
        {u"/tmp", u"<path>"},
        // 4: drive letters
        {u"at C:\\Users\\anna\\file.txt, line 3", u"at <path>, line 3"},
        {u"\"D:\\Photos\\a.jpg\"", u"\"<path>\""},
        {u"C:/forward", u"C:/forward"},
        // 5: e-mail addresses
        {u"mail anna.b+x@mail.example.com now", u"mail <email> now"},
        // 6: IPv4 addresses, and anything that looks like one
        {u"peer 192.168.1.20:47321", u"peer <ip>:47321"},
        {u"version 1.2.0.5", u"version <ip>"},
        {u"build 10.0.19045.1234", u"build 10.0.19045.1234"},
        // 7: link-local and unique-local IPv6 addresses
        {u"fe80::1%eth0", u"<ip>%eth0"},
        {u"FD12:3456::9", u"<ip>"},
        {u"fe80", u"fe80"},
        // 8: fingerprints of 16 bytes or more
        {u"fp 00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff", u"fp <redacted>"},
        {u"fp 00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee", u"fp 00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee"},
        // 9: long hex strings
        {u"sha 0123456789abcdef0123456789abcdef01234567.", u"sha <redacted>."},
        {u"abcdefabcdefabcdefabcdefabcdefa", u"abcdefabcdefabcdefabcdefabcdefa"},
        // 10: token-like runs that hold a digit
        {u"abcdefghijklmnopqrstuvwx", u"abcdefghijklmnopqrstuvwx"},
        {u"id abcdefghijklmnopqrstuvw1 end", u"id <redacted> end"},
        {u"t=Zm9vYmFyYmF6cXV4MTIzNDU2Nzg==", u"t=<redacted>"},
        {u"nothing \u00e9 here", u"nothing \u00e9 here"},
    };
    test::expectConversions(scrubCrashText, cases);
}

TEST(ScrubCrashValue, ScrubsMapsAndListsAtEveryDepth) {
    // The text is a raw string, so only JSON reads the escape and the message holds a single
    // backslash.
    const Json input = Json::parse(R"({
        "accessToken": "plain", "authCode": 5, "Cookie": null, "Fingerprint": ["x"],
        "nested": {"list": [1, "1.2.3.4", {"secretKey": [1], "note": "Bearer t"}], "n": 2.5, "b": true},
        "message": "at C:\\x y", "other": null})");
    // A telling key replaces its whole value whatever the type, as with the number 5 or the list
    // under secretKey, but null stays null. Under other keys strings go through the text rules,
    // while numbers and booleans pass unchanged.
    const Json expected = Json::parse(R"({
        "accessToken": "<redacted>", "authCode": "<redacted>", "Cookie": null, "Fingerprint": "<redacted>",
        "nested": {"list": [1, "<ip>", {"secretKey": "<redacted>", "note": "Bearer <redacted>"}], "n": 2.5, "b": true},
        "message": "at <path> y", "other": null})");
    EXPECT_EQ(scrubCrashValue(input), expected);
    // Values without a surrounding map are accepted too.
    EXPECT_EQ(scrubCrashValue(Json(42)), Json(42));
    EXPECT_EQ(scrubCrashValue(Json(nullptr)), Json(nullptr));
    EXPECT_EQ(scrubCrashValue(Json::array({"a@b.example", false})), Json::array({"<email>", false}));
}

TEST(ScrubCrashBreadcrumb, DropsHttpAndNetworkAndScrubsTheRest) {
    struct Case {
        std::optional<QString> type;
        std::optional<QString> category;
        bool kept;
    };
    // A breadcrumb goes when its type or its category contains http or network in any case. The
    // fourth row has the word inside a longer category, and the second is dropped by category
    // although its type is harmless.
    const Case cases[] = {
        {QStringLiteral("http"), std::nullopt, false},
        {QStringLiteral("default"), QStringLiteral("HTTP"), false},
        {QStringLiteral("Network"), QStringLiteral("ui"), false},
        {std::nullopt, QStringLiteral("xhr.network.done"), false},
        {QStringLiteral("default"), QStringLiteral("ui.click"), true},
        {std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Each row carries the same message and data, so the kept ones also prove that both are
        // scrubbed.
        const CrashBreadcrumb breadcrumb{c.type, c.category, QStringLiteral("GET http://h/p?q=1"),
                                         Json{{"to", "/home/anna/x"}, {"count", 3}}};
        const std::optional<CrashBreadcrumb> result = scrubCrashBreadcrumb(breadcrumb);
        ASSERT_EQ(result.has_value(), c.kept)
            << c.type.value_or(QString()).toStdString() << " " << c.category.value_or(QString()).toStdString();
        if (!result) continue;
        EXPECT_EQ(*result, (CrashBreadcrumb{c.type, c.category, QStringLiteral("GET <url>"),
                                            Json{{"to", "<path>"}, {"count", 3}}}));
    }
    // Nothing in gives nothing out, the same answer as for a dropped breadcrumb.
    EXPECT_EQ(scrubCrashBreadcrumb(std::nullopt), std::nullopt);
    // Absent fields must stay absent and not turn into empty text or an empty map.
    const CrashBreadcrumb bare{QStringLiteral("debug"), std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(scrubCrashBreadcrumb(bare), bare);
}

TEST(ScrubCrashEvent, ClearsIdentitiesScrubsValuesAndDropsHeaderFrames) {
    // The fields are path, file name, function and address. A row of stars is a header line only
    // while it has no address; the next frame has the same text with an address and must stay.
    const CrashFrame stars{std::nullopt, std::nullopt, QStringLiteral("*** *** *** *** *** ***"), std::nullopt};
    const CrashFrame starsWithAddress{std::nullopt, std::nullopt, stars.function, QStringLiteral("0x1f")};
    // Header text can sit in the path as well as in the function, so this frame and the next cover
    // both places.
    const CrashFrame pid{QStringLiteral("pid: 4242, tid: 4243, name main"), std::nullopt, std::nullopt, std::nullopt};
    const CrashFrame dsoBase{std::nullopt, std::nullopt, QStringLiteral("dso_base: 7f00aa000000"), std::nullopt};
    // A frame without an address is not dropped for that alone.
    const CrashFrame plain{std::nullopt, std::nullopt, QStringLiteral("main"), std::nullopt};
    const CrashFrame userPath{QStringLiteral("/home/anna/app/bin/glimmerhold"), QStringLiteral("glimmerhold"),
                              QStringLiteral("tl::run()"), QStringLiteral("0x4011")};
    const CrashFrame systemPath{QStringLiteral("/usr/lib/libc.so.6"), QStringLiteral("libc.so.6"), std::nullopt,
                                QStringLiteral("0x7f01")};

    CrashEvent event;
    // As free text this run of 32 hex digits would be redacted; as the event's id it has to come
    // through unchanged.
    event.eventId = QStringLiteral("0123456789abcdef0123456789abcdef");
    event.level = QStringLiteral("error");
    event.user = Json{{"id", "anna"}};
    event.serverName = QStringLiteral("annas-laptop");
    event.request = Json{{"url", "http://h/?x"}};
    // The three entries take different ways: library stays, password goes because of its key, and
    // where is changed by the path rule.
    event.extra = Json{{"library", "event delivery"}, {"password", "hunter2"}, {"where", "/Users/anna"}};
    event.tags = {{QStringLiteral("peer"), QStringLiteral("10.0.0.7")}, {QStringLiteral("kind"), QStringLiteral("ui")}};
    event.breadcrumbs = {CrashBreadcrumb{QStringLiteral("http"), std::nullopt, QStringLiteral("GET"), std::nullopt},
                         CrashBreadcrumb{QStringLiteral("default"), QStringLiteral("log"),
                                         QStringLiteral("at a@b.example"), std::nullopt}};
    // Both maps have a name, but only the device's name tells whose machine it is; the system's
    // name must survive.
    event.contexts = Json{{"device", {{"name", "annas-laptop"}, {"arch", "x86_64"}}}, {"os", {{"name", "debian"}}}};
    // The second exception has no value and the third no stack, so scrubbing has to cope with
    // either one missing.
    event.exceptions = {
        CrashException{QStringLiteral("std::runtime_error"), QStringLiteral("cannot open C:\\Users\\anna\\a.db"),
                       CrashStackTrace{{stars, starsWithAddress, pid, dsoBase, plain, userPath, systemPath}}},
        CrashException{QStringLiteral("std::logic_error"), std::nullopt, CrashStackTrace{{plain, systemPath}}},
        CrashException{QStringLiteral("unknown"), QStringLiteral("no stack"), std::nullopt},
    };

    // Starts as a copy, so whatever is not altered below is expected to come back untouched.
    CrashEvent expected = event;
    expected.user.reset();
    expected.serverName.reset();
    expected.request.reset();
    expected.extra = Json{{"library", "event delivery"}, {"password", "<redacted>"}, {"where", "<path>"}};
    expected.tags = {{QStringLiteral("peer"), QStringLiteral("<ip>")}, {QStringLiteral("kind"), QStringLiteral("ui")}};
    // Only the second breadcrumb is left, since the first has the type http.
    expected.breadcrumbs = {
        CrashBreadcrumb{QStringLiteral("default"), QStringLiteral("log"), QStringLiteral("at <email>"), std::nullopt}};
    expected.contexts = Json{{"device", {{"arch", "x86_64"}}}, {"os", {{"name", "debian"}}}};
    CrashFrame scrubbedUserPath = userPath;
    // The file name and function hold no folder and keep their text.
    scrubbedUserPath.absPath = QStringLiteral("<path>");
    expected.exceptions[0].value = QStringLiteral("cannot open <path>");
    // Seven frames go in and four come out, in their old order: the bare stars, the pid line and
    // the dso_base line are dropped.
    expected.exceptions[0].stackTrace = CrashStackTrace{{starsWithAddress, plain, scrubbedUserPath, systemPath}};

    const CrashEvent result = scrubCrashEvent(event);
    EXPECT_EQ(result.toJson(), expected.toJson());
    EXPECT_EQ(result, expected);
}

TEST(ScrubCrashEvent, EventWithoutExtrasOrDeviceStaysWhole) {
    CrashEvent event;
    // With no device in the contexts, scrubbing must not add one.
    event.contexts = Json{{"os", {{"name", "debian"}}}};
    EXPECT_EQ(scrubCrashEvent(event), event);
    // An empty list is still written as [] and not left out.
    EXPECT_EQ(scrubCrashEvent(event).toJson()["breadcrumbs"], Json::array());
}

}  // namespace
}  // namespace tl
