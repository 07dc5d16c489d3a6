// What the phone's library routes read from requests and how they answer, without a server.
#include "app/servers/phone_library/library_answers.h"

#include "app/core/format_error.h"
#include "app/servers/http/api_error.h"
#include "tests/database/store/print_qstring.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// The query parsers tested below get everything from the target, so the request carries no headers
// and no body.
HttpRequest requestFor(const char* target) {
    HttpRequestHead head;
    head.method = "GET";
    head.target = target;
    return HttpRequest(head, std::nullopt, {});
}

Json op(const char* name, const char* target, Json args = Json::object()) {
    Json json{{"op", name}, {"target", target}};
    // Empty args leave the key out altogether, so op("album_create", "a") tests a missing title
    // through a missing "args".
    if (!args.empty()) json["args"] = std::move(args);
    return json;
}

// `ops` may be any JSON value, which lets the cases pass an object or a list of strings where a
// list of operations belongs.
Json batch(Json ops, const char* id = "m-1") { return Json{{"mutation_id", id}, {"ops", std::move(ops)}}; }

// The key a batch is refused for; none when it is accepted.
std::optional<QString> refusedKey(const Json& body) {
    // Only FormatError counts as a refusal; another exception leaves this helper and fails the
    // test.
    try {
        MutationBatch::fromJson(body);
        return std::nullopt;
    } catch (const FormatError& e) {
        // The message is the same whichever key is at fault, so the source is what tells one
        // broken rule from another.
        EXPECT_EQ(e.message(), QStringLiteral("Invalid field"));
        return e.source();
    }
}

// Makes ops * itemsEach items in total, all the same token, so repeated items count towards the
// limit too. With itemsEach 0 the "items" list is present but empty, which tests the number of
// operations alone.
Json albumAdds(int ops, int itemsEach) {
    Json list = Json::array();
    for (int i = 0; i < ops; ++i) {
        Json items = Json::array();
        for (int j = 0; j < itemsEach; ++j) items.push_back("YWIKeA");
        list.push_back(op("album_add", "album", Json{{"items", items}}));
    }
    return list;
}

// Most limits are tested from both sides: a mutation id of 64 characters passes and 65 does not, a
// target of 1024 passes and 1025 does not. The base version 9223372036854775808 is one more than a
// signed 64-bit integer holds.
TEST(MutationBatch, EveryRuleNamesItsKey) {
    // Titles are measured without their outer spaces: three spaces count as empty, while 100
    // letters with a space on each side pass although the string is 102 long.
    Json spacesTitle = batch(Json::array({op("album_create", "a", Json{{"title", "   "}})}));
    Json longTitle = batch(Json::array({op("album_rename", "a", Json{{"title", std::string(101, 't')}})}));
    Json oneItemTooMany = batch(albumAdds(200, 2));
    // 200 operations of 2 items make 400, which is accepted; this one more makes 401 while the
    // number of operations stays at its limit.
    oneItemTooMany["ops"][0]["args"]["items"].push_back("YWIKeA");
    const std::vector<std::pair<Json, const char*>> cases{
        {batch(albumAdds(200, 2)), nullptr},
        {oneItemTooMany, "items"},
        {batch(albumAdds(201, 0)), "ops"},
        {batch(Json::array()), "ops"},
        {batch(Json::object()), "ops"},
        {Json{{"mutation_id", "m"}}, "ops"},
        {batch(Json::array({"trash"})), "ops"},
        {batch(Json::array({op("trash", "x")}), ""), "mutation_id"},
        {batch(Json::array({op("trash", "x")}), "0123456789012345678901234567890123456789012345678901234567890123"),
         nullptr},
        {batch(Json::array({op("trash", "x")}), "01234567890123456789012345678901234567890123456789012345678901234"),
         "mutation_id"},
        {Json{{"mutation_id", 5}, {"ops", Json::array({op("trash", "x")})}}, "mutation_id"},
        {batch(Json::array({op("", "x")})), "op"},
        {batch(Json::array({Json{{"target", "x"}}})), "op"},
        {batch(Json::array({op("trash", "")})), "target"},
        {batch(Json::array({op("trash", std::string(1024, 'x').c_str())})), nullptr},
        {batch(Json::array({op("trash", std::string(1025, 'x').c_str())})), "target"},
        {spacesTitle, "title"},
        {longTitle, "title"},
        {batch(Json::array({op("album_create", "a", Json{{"title", " " + std::string(100, 't') + " "}})})), nullptr},
        {batch(Json::array({op("album_create", "a")})), "title"},
        {batch(Json::array({op("album_remove", "a", Json{{"items", "YWIKeA"}})})), "items"},
        {batch(Json::array({op("album_remove", "a", Json{{"items", Json::array({""})}})})), "items"},
        {batch(Json::array({op("album_remove", "a", Json{{"items", Json::array({1})}})})), "items"},
        {batch(Json::array({Json{{"op", "trash"}, {"target", "x"}, {"args", Json::array()}}})), "args"},
        {batch(Json::array({Json{{"op", "trash"}, {"target", "x"}, {"base_version", 1.5}}})), "base_version"},
        {batch(Json::array({Json{{"op", "trash"}, {"target", "x"}, {"base_version", "7"}}})), "base_version"},
        {batch(Json::array({Json{{"op", "trash"}, {"target", "x"}, {"base_version", 9223372036854775808u}}})),
         "base_version"},
        // Names the server does not know pass here; the route refuses them.
        {batch(Json::array({op("rename", "x")})), nullptr},
    };
    // A null key marks a batch that must be accepted. The dump is cut to 120 characters because
    // the largest batches would flood the failure message.
    for (const auto& [body, key] : cases) {
        const std::optional<QString> refused = refusedKey(body);
        EXPECT_EQ(refused, key ? std::optional(QString::fromLatin1(key)) : std::nullopt) << body.dump().substr(0, 120);
    }
}

TEST(MutationBatch, ReadsAndWritesTheSameKeys) {
    // The second operation has explicit nulls, which must read the same as absent members.
    const Json body = batch(Json::array({
        Json{{"op", "album_create"}, {"target", "a"}, {"base_version", 3}, {"args", {{"title", " Trip "}}}},
        Json{{"op", "trash"}, {"target", "YWIKeA"}, {"base_version", nullptr}, {"args", nullptr}},
    }));
    const MutationBatch parsed = MutationBatch::fromJson(body);
    EXPECT_EQ(parsed.mutationId, QStringLiteral("m-1"));
    // Stops the test here on a wrong count, since the checks below index into the list.
    ASSERT_EQ(parsed.ops.size(), 2);
    // The title keeps its outer spaces: parsing checks the trimmed length but does not change the
    // args.
    EXPECT_EQ(parsed.ops[0],
              (MutationOp{QStringLiteral("album_create"), QStringLiteral("a"), 3, Json{{"title", " Trip "}}}));
    // Null args become an empty object rather than a null value, so code reading an operation's
    // args finds an object in both cases.
    EXPECT_EQ(parsed.ops[1],
              (MutationOp{QStringLiteral("trash"), QStringLiteral("YWIKeA"), std::nullopt, Json::object()}));
    // Null members are left out when written back.
    EXPECT_EQ(parsed.toJson(),
              batch(Json::array(
                  {Json{{"op", "album_create"}, {"target", "a"}, {"base_version", 3}, {"args", {{"title", " Trip "}}}},
                   Json{{"op", "trash"}, {"target", "YWIKeA"}}})));
    // Compares the parsed values as well as the JSON, so a member lost in either direction shows
    // up.
    EXPECT_EQ(MutationBatch::fromJson(parsed.toJson()), parsed);
}

TEST(MutationKind, AlbumOperationsOrTrashButNeverBoth) {
    // Builds the batch directly instead of through fromJson(), so a refusal can come only from
    // mutationKindOf().
    const auto kindOf = [](std::initializer_list<const char*> names) {
        MutationBatch b;
        for (const char* name : names) b.ops.append({QString::fromLatin1(name), QStringLiteral("x"), std::nullopt});
        return mutationKindOf(b);
    };
    // All five album operations may share one batch.
    EXPECT_EQ(kindOf({"album_create", "album_rename", "album_delete", "album_add", "album_remove"}),
              MutationKind::albums);
    EXPECT_EQ(kindOf({"trash", "trash"}), MutationKind::trash);
    // Two pairs mix known operations in either order, one name is unknown on its own, and one
    // unknown name follows a valid "trash", so looking at the first operation alone would not be
    // enough.
    for (const auto& names :
         {std::initializer_list<const char*>{"album_create", "trash"},
          std::initializer_list<const char*>{"trash", "album_add"}, std::initializer_list<const char*>{"rename"},
          std::initializer_list<const char*>{"trash", "untrash"}}) {
        // Caught by hand rather than with EXPECT_THROW because the status and the whole error are
        // compared; a call that returns is reported as a failure.
        try {
            kindOf(names);
            ADD_FAILURE() << *names.begin();
        } catch (const PhoneApiException& e) {
            EXPECT_EQ(e.status(), 400);
            EXPECT_EQ(e.error(), (ApiError{QStringLiteral("bad_request"), QStringLiteral("Unsupported op"), false}));
        }
    }
}

// Without parameters the query starts at version 0 with a limit of 500. A limit above 1000 is
// lowered to 1000, even 99999999999999999, but one below 1 is refused rather than raised.
TEST(ChangesQuery, DefaultsCapAndRefusals) {
    const std::pair<const char*, ChangesQuery> accepted[] = {
        {"/v1/sync/changes", {0, 500}},
        {"/v1/sync/changes?since=5&limit=10", {5, 10}},
        {"/v1/sync/changes?limit=5000", {0, 1000}},
        {"/v1/sync/changes?limit=1000", {0, 1000}},
        {"/v1/sync/changes?since=9223372036854775807&limit=99999999999999999", {INT64_MAX, 1000}},
    };
    for (const auto& [target, query] : accepted) EXPECT_EQ(parseChangesQuery(requestFor(target)), query) << target;
    // An empty `since` is refused here, though the albums route takes it as none.
    // 9223372036854775808 is one past INT64_MAX, the largest value accepted above.
    for (const char* target : {"/v1/sync/changes?limit=0", "/v1/sync/changes?since=-1", "/v1/sync/changes?since=abc",
                               "/v1/sync/changes?limit=1.5", "/v1/sync/changes?since=",
                               "/v1/sync/changes?since=9223372036854775808", "/v1/sync/changes?limit=-3"}) {
        try {
            parseChangesQuery(requestFor(target));
            ADD_FAILURE() << target;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("since and limit")) << target;
        }
    }
}

// Unlike the change feed, this accepts negative numbers and treats malformed text as if no version
// was given, so the caller gets the full list instead of an error.
TEST(AlbumsSince, AnythingButAnIntegerIsNone) {
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"/v1/albums", std::nullopt},
        {"/v1/albums?since=7", 7},
        {"/v1/albums?since=abc", std::nullopt},
        {"/v1/albums?since=", std::nullopt},
        {"/v1/albums?since=7.0", std::nullopt},
        {"/v1/albums?since=7%0A", std::nullopt},
        {"/v1/albums?since=-3%0A", std::nullopt},
        {"/v1/albums?since=-3", -3},
        {"/v1/albums?since=-9223372036854775808", INT64_MIN},
    };
    // The %0A cases end in an encoded newline: a number followed by one must not pass as an
    // integer.
    for (const auto& [target, since] : cases) EXPECT_EQ(parseAlbumsSince(requestFor(target)), since) << target;
    // Digits that form an integer too large for 64 bits are an error, not none; this value is
    // INT64_MAX plus one.
    EXPECT_THROW(parseAlbumsSince(requestFor("/v1/albums?since=9223372036854775808")), FormatError);
}

TEST(AlbumsJson, CurrentOrListedWithUtcTimesAndTokens) {
    // "CET-1" is a POSIX zone one hour ahead of UTC without summer time, so the result does not
    // depend on the machine's own zone: 14:25:01 local is written as 13:25:01Z.
    test::ScopedTimeZone zone("CET-1");
    // A snapshot without a list means the caller's version is current, so only the version and the
    // flag are sent.
    EXPECT_EQ(albumsJson({7, std::nullopt}), Json({{"version", 7}, {"unchanged", true}}));
    const AlbumsSnapshot snapshot{
        8, QList<UserAlbumListing>{{QStringLiteral("a1"),
                                    DateTime::fromLocal(2024, 3, 9, 14, 25, 1),
                                    {{QStringLiteral("ab"), QStringLiteral("x")}},
                                    QStringLiteral("Trip")},
                                   {QStringLiteral("a2"), DateTime::fromSeconds(0), {}, QStringLiteral("Empty")}}};
    const Json json = albumsJson(snapshot);
    // Comparing the dumped text also fixes the order of the keys and the three digits of
    // milliseconds, which comparing JSON values might let slip. An album without items still gets
    // an empty list.
    EXPECT_EQ(json.dump(),
              R"({"version":8,"albums":[{"album_id":"a1","title":"Trip","created_at":"2024-03-09T13:25:01.000Z",)"
              R"("items":["YWIKeA"]},{"album_id":"a2","title":"Empty","created_at":"1970-01-01T00:00:00.000Z",)"
              R"("items":[]}]})");
    // Items are written with the same token as in albums: device "ab" and asset "x" give "YWIKeA"
    // in both.
    EXPECT_EQ(pushQueueJson({{QStringLiteral("ab"), QStringLiteral("x")}}), Json({{"items", {"YWIKeA"}}}));
    // Results carry no operation name or target, so their order is what ties each one to its
    // operation.
    EXPECT_EQ(mutationResultsJson({AlbumMutationResult::ok, AlbumMutationResult::notFound}),
              Json({{"results", {{{"status", "ok"}}, {{"status", "not_found"}}}}}));
}

}  // namespace
}  // namespace tl
