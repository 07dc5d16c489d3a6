// The application's clients of the host channels, through the real messenger to a host side that the
// test answers, and the keep-awake holder with a timer the test fires.
#include "app/servers/transfers/transfer_keep_awake.h"
#include "app/shell/media_channel_client.h"
#include "app/shell/power_channel_client.h"

#include "app/core/diagnostics/uncaught_error_hooks.h"

#include "tests/database/database_test_support.h"
#include "tests/database/store/print_qstring.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"

#include <gmock/gmock.h>

namespace tl {
namespace {

using test::runTask;
using testing::ElementsAre;

// The host's side of one channel: records the calls and answers each with `answer`.
struct FakeHost {
    // The handler captures `this`, so the host must stay where it was built. It records a call
    // before answering, which keeps calls that `answer` leaves open countable, and it looks up
    // `answer` anew each time, so a test can swap it between calls.
    FakeHost(ChannelMessenger& messenger, const QString& name) : channel(messenger, name) {
        channel.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<CallResult> result) {
            calls.append(call);
            answer(call, *result);
        });
    }
    MethodChannel channel;
    QList<MethodCall> calls;
    std::function<void(const MethodCall&, CallResult&)> answer = [](const MethodCall&, CallResult& result) {
        result.success();
    };
};

class ChannelClientsTest : public ::testing::Test {
protected:
    // Joins the two ends in memory, so what a client sends on `app` arrives at the handlers
    // registered on `host`. Both are fixture members and outlive the hosts and clients made inside
    // a test.
    ChannelClientsTest() { ChannelMessenger::link(host, app); }
    ChannelMessenger host;
    ChannelMessenger app;
};

TEST_F(ChannelClientsTest, mediaCallsCarryTheirArgumentsAndHostErrorsReachTheCaller) {
    FakeHost media(host, "tavo.tessa_line/media");
    MediaChannelClient client(app);
    runTask(client.thumbnail("/lib/a.jpg", "/lib/.tessaline/thumbs/256/x.jpg", 256));
    runTask(client.reveal({}));  // asks nothing
    runTask(client.reveal({"/lib/a.jpg", "/lib/b/c.mp4"}));
    runTask(client.open("https://example.invalid/x"));
    // Four client calls but three messages, because revealing an empty list sends nothing.
    ASSERT_EQ(media.calls.size(), 3);
    EXPECT_EQ(media.calls[0], (MethodCall{"thumbnail", ChannelMap{{"source", "/lib/a.jpg"},
                                                                  {"out", "/lib/.tessaline/thumbs/256/x.jpg"},
                                                                  {"size", qint32(256)}}}));
    EXPECT_EQ(media.calls[1], (MethodCall{"reveal", ChannelMap{{"paths", ChannelList{"/lib/a.jpg", "/lib/b/c.mp4"}}}}));
    EXPECT_EQ(media.calls[2], (MethodCall{"open", ChannelMap{{"target", "https://example.invalid/x"}}}));

    media.answer = [](const MethodCall&, CallResult& result) { result.error("thumbnail", "0x80004005 /lib/a.jpg"); };
    try {
        runTask(client.thumbnail("/lib/a.jpg", "/out.jpg", 512));
        // Reached only when the call returns normally; the host's error has to arrive as an
        // exception with its code and message unchanged.
        ADD_FAILURE() << "no error";
    } catch (const MethodCallException& error) {
        EXPECT_EQ(error.code(), "thumbnail");
        EXPECT_EQ(error.message(), "0x80004005 /lib/a.jpg");
    }
}

TEST_F(ChannelClientsTest, missingCodecsAreThoseNotReportedAsInstalled) {
    FakeHost media(host, "tavo.tessa_line/media");
    MediaChannelClient client(app);
    // Only a boolean true counts as installed. A false, an absent key, the number 1, the text
    // "true" and an answer without a value all leave the codec missing, in the order heif, hevc.
    const struct {
        ChannelValue answer;
        QList<MediaCodec> missing;
    } cases[] = {
        {ChannelMap{{"heif", true}, {"hevc", false}}, {MediaCodec::hevc}},
        {ChannelMap{{"heif", true}, {"hevc", true}}, {}},
        {ChannelMap{{"hevc", true}}, {MediaCodec::heif}},
        {ChannelMap{{"heif", 1}, {"hevc", "true"}}, {MediaCodec::heif, MediaCodec::hevc}},
        {ChannelValue(), {MediaCodec::heif, MediaCodec::hevc}},
    };
    for (const auto& c : cases) {
        media.answer = [&](const MethodCall&, CallResult& result) { result.success(c.answer); };
        EXPECT_EQ(runTask(client.missingCodecs()), c.missing) << c.answer.toString().toStdString();
    }
    EXPECT_EQ(media.calls.last(), (MethodCall{"codecs", {}}));
}

TEST_F(ChannelClientsTest, captureDateIsNoneUnlessTheHostAnswersADate) {
    MediaChannelClient client(app);
    // Must come before the fake host is made, since that registers the handler whose absence is
    // tested here.
    EXPECT_EQ(runTask(client.captureDate("/lib/a.jpg")), std::nullopt);  // no host handler at all

    FakeHost media(host, "tavo.tessa_line/media");
    // Unlike the thumbnail call, a host error is not passed on: it gives no date, just as
    // unreadable text, an empty answer or an unimplemented method does.
    const struct {
        std::function<void(CallResult&)> answer;
        std::optional<DateTime> date;
    } cases[] = {
        {[](CallResult& r) { r.success("2024-03-09T14:25:01"); }, DateTime::fromLocal(2024, 3, 9, 14, 25, 1)},
        {[](CallResult& r) { r.success("yesterday"); }, std::nullopt},
        {[](CallResult& r) { r.success(); }, std::nullopt},
        {[](CallResult& r) { r.error("x", "y"); }, std::nullopt},
        {[](CallResult& r) { r.notImplemented(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        media.answer = [&](const MethodCall&, CallResult& result) { c.answer(result); };
        EXPECT_EQ(runTask(client.captureDate("/lib/a.jpg")), c.date);
    }
    EXPECT_EQ(media.calls.last(), (MethodCall{"captureDate", ChannelMap{{"path", "/lib/a.jpg"}}}));
}

TEST_F(ChannelClientsTest, keepAwakeLogsEachCallAndToleratesAHostWithoutPower) {
    test::LogCapture log;
    PowerChannelClient client(app);
    runTask(client.setKeepAwake(true));  // no handler: not implemented, dropped
    FakeHost power(host, "tavo.tessa_line/power");
    runTask(client.setKeepAwake(false));
    // Only the release is recorded, as the hold before it was sent when no handler existed.
    EXPECT_THAT(power.calls, ElementsAre(MethodCall{"release", {}}));
    power.answer = [](const MethodCall&, CallResult& result) { result.error("busy", "no"); };
    // A missing handler is tolerated, but an error that the host really answers reaches the
    // caller.
    EXPECT_THROW(runTask(client.setKeepAwake(true)), MethodCallException);
    // The two holds are the one without a handler and the one answered "busy": a call is logged
    // whatever becomes of it.
    EXPECT_EQ(log.matching("power", "holding off sleep").size(), 2);
    EXPECT_EQ(log.matching("power", "sleep allowed again").size(), 1);
}

// The program's own shutdown closes the application's side of the channel while a hold or release is still
// on its way: the call ends without an error, so nothing is reported as uncaught; other errors still are.
TEST_F(ChannelClientsTest, aKeepAwakeCallCutShortByTheChannelClosingEndsQuietly) {
    FakeHost power(host, "tavo.tessa_line/power");
    QStringList reported;
    const PlatformErrorHandler before = ErrorHandlers::platform();
    ErrorHandlers::setPlatform([&reported](const std::exception_ptr& error, const QString&) {
        reported.append(errorText(error));
        return true;
    });
    // A shared_ptr runs its custom deleter even for a null pointer, which a unique_ptr would not.
    // The previous handler therefore comes back on every way out, including a failed ASSERT,
    // before the captured locals are gone.
    const std::shared_ptr<void> restore(nullptr, [&before](void*) { ErrorHandlers::setPlatform(before); });
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "channel closes" : "host answers an error");
        reported.clear();
        // The host keeps the call unanswered, or answers it with an error.
        power.answer = [closes](const MethodCall&, CallResult& result) {
            if (!closes) result.error("busy", "no");
        };
        power.calls.clear();
        // Held by pointer so that the test can destroy the client, and with it the application's
        // side of the channel, in the middle of a call.
        auto client = std::make_unique<PowerChannelClient>(app);
        const auto time = std::make_shared<test::ManualTime>();
        int ended = 0;
        TransferKeepAwake keepAwake(
            [&](bool hold) -> QCoro::Task<void> {
                co_await client->setKeepAwake(hold);
                // Reached only if the awaited call ended without throwing, so the count tells a
                // quiet end from an error.
                ++ended;
            },
            time);
        keepAwake.touch();  // runs detached, as during a transfer
        // When the channel is to close, the arrival of the call is enough. Otherwise the report
        // must be awaited too, since the error comes back to a detached task and has no caller to
        // throw to.
        ASSERT_TRUE(
            test::processEventsUntil([&] { return power.calls.size() == 1 && (closes || !reported.isEmpty()); }));
        client.reset();
        if (closes) {
            // No events are processed after the reset, so the waiting call must be ended during
            // the client's destruction itself.
            EXPECT_EQ(ended, 1);
            EXPECT_THAT(reported, testing::IsEmpty());
        } else {
            EXPECT_EQ(ended, 0);
            EXPECT_THAT(reported, ElementsAre("busy: no"));
        }
    }
}

TEST(TransferKeepAwakeTest, holdsFromTheFirstEventUntilTheIdleTimeAfterTheLast) {
    const auto time = std::make_shared<test::ManualTime>();
    std::vector<bool> sent;
    TransferKeepAwake keepAwake(
        [&](bool hold) -> QCoro::Task<void> {
            sent.push_back(hold);
            co_return;
        },
        time);

    keepAwake.touch();
    // One second short of the idle time of 600. The touch that follows moves the end from 600 to
    // 1199 seconds after the start.
    time->advance(std::chrono::seconds(599));
    keepAwake.touch();  // the next event, some time later: the first idle time is cancelled
    EXPECT_THAT(sent, ElementsAre(true));
    // Exactly one timer may be pending; a first one left running would release the hold after one
    // more second, in the middle of a transfer.
    EXPECT_EQ(time->pendingDelays(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(600)});
    time->advance(std::chrono::seconds(599));
    EXPECT_TRUE(keepAwake.holding());
    // 599 + 599 + 1 = 1199 seconds, which is 600 after the last touch, so the release falls due
    // exactly now.
    time->advance(std::chrono::seconds(1));
    EXPECT_THAT(sent, ElementsAre(true, false));
    EXPECT_FALSE(keepAwake.holding());

    keepAwake.touch();
    keepAwake.release();  // disposed while holding
    keepAwake.release();
    // The second release adds nothing: a release is sent only while holding.
    EXPECT_THAT(sent, ElementsAre(true, false, true, false));
    // Releasing by hand also cancels the idle timer, which would otherwise fire later for a hold
    // that is already over.
    EXPECT_EQ(time->pendingCount(), 0);
}

TEST(TransferKeepAwakeTest, aFailedHoldIsNotSentAgainForLaterEvents) {
    const auto time = std::make_shared<test::ManualTime>();
    int holds = 0;
    TransferKeepAwake keepAwake(
        [&](bool) -> QCoro::Task<void> {
            ++holds;
            throw MethodCallException("busy", "no");
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of being carried by the task.
            co_return;
        },
        time);
    keepAwake.touch();
    keepAwake.touch();
    EXPECT_EQ(holds, 1);
    // The state follows what was asked for and not what the host accepted. That is why the second
    // touch sends nothing, and a busy host is not asked again at every event of a transfer.
    EXPECT_TRUE(keepAwake.holding());
}

}  // namespace
}  // namespace tl
