/*
 * Tests the message link between a host side and an application side, first with raw bytes and
 * then with method calls on top. A message waits in the event loop, reaches the handler set for
 * its channel name on the other side, and the answer comes back to the sender's callback on the
 * sender's thread. The tests therefore send first and then run the loop until the replies are in.
 * Much of the code deals with who goes first: handlers, messengers, channels and responders are
 * destroyed while messages are still waiting.
 */
#include "engine/channel_messenger.h"
#include "engine/method_channel.h"
#include "engine/standard_method_codec.h"
#include "tests/support/patience.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>

#include <thread>

namespace tl {
namespace {

// Runs `task` to its end; gives the exception it ended with, or none.
std::exception_ptr failureOf(QCoro::Task<ChannelValue> task) {
    struct Outcome {
        std::exception_ptr failure;
    };
    // The task is handed over as a parameter, so it lives in the coroutine's frame for as long as
    // that runs. waitFor turns the event loop meanwhile, without which no reply would arrive.
    return QCoro::waitFor([](QCoro::Task<ChannelValue> running) -> QCoro::Task<Outcome> {
               Outcome outcome;
               try {
                   co_await std::move(running);
               } catch (...) {
                   // Kept as a value instead of being thrown on, so that the caller can look at
                   // any type of exception, or at none.
                   outcome.failure = std::current_exception();
               }
               co_return outcome;
           }(std::move(task)))
        .failure;
}

// The error answer `task` ended with.
MethodCallException callError(QCoro::Task<ChannelValue> task) {
    try {
        if (std::exception_ptr failure = failureOf(std::move(task))) std::rethrow_exception(failure);
    } catch (const MethodCallException& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected exception: " << other.what();
    }
    // Reached when the call succeeded, and also after an unexpected exception, since ADD_FAILURE
    // does not leave the function. The empty error returned then lets the caller's comparisons
    // fail in the ordinary way.
    ADD_FAILURE() << "the call did not end with an error";
    return MethodCallException(QString(), QString());
}

// Records the answers of the messages one side sends.
struct Replies {
    // No value means that the message failed because its sender went away; an empty array is a
    // real answer, given when the channel had no handler.
    QList<std::optional<QByteArray>> received;
    ChannelMessenger::ReplyHandler record() {
        // Points at this object, so it must live at least as long as a reply can still come. Most
        // tests therefore declare it before the link.
        return [this](const std::optional<QByteArray>& reply) { received.append(reply); };
    }
};

// The two sides of one link, as the engine makes them: the host's and the application's.
struct Link {
    // The body runs after both members have been built, although they are declared below it. On
    // destruction app goes first, then host.
    Link() { ChannelMessenger::link(host, app); }
    ChannelMessenger host;
    ChannelMessenger app;
};

const QString kChannel = QStringLiteral("tavo.tessa_line/test");

TEST(ChannelMessengerTest, deliversToTheOtherSideAndBringsTheReplyBack) {
    Replies replies;  // outlives the link, whose teardown may still answer it
    Link link;
    QList<QByteArray> hostSaw;
    link.host.setMessageHandler(kChannel, [&](const QByteArray& message, ChannelResponder responder) {
        hostSaw.append(message);
        responder.respond(message.toUpper());
    });
    // The application's handler on the same name is another handler: it gets what the host sends.
    link.app.setMessageHandler(kChannel,
                               [](const QByteArray&, ChannelResponder responder) { responder.respond("app"); });

    link.app.send(kChannel, "one", replies.record());
    link.app.send(kChannel, "two", replies.record());
    link.host.send(kChannel, "push", replies.record());
    EXPECT_TRUE(replies.received.isEmpty());  // delivery waits for the event loop
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.received.size() == 3; }, tl::test::kPatienceMs));
    EXPECT_THAT(hostSaw, testing::ElementsAre("one", "two"));
    // The order between the two directions is left open. Only messages sent the same way keep
    // their order, which the next line checks for "ONE" and "TWO".
    EXPECT_THAT(replies.received, testing::UnorderedElementsAre("ONE", "TWO", "app"));
    EXPECT_LT(replies.received.indexOf("ONE"), replies.received.indexOf("TWO"));
}

TEST(ChannelMessengerTest, answersAChannelWithoutHandlerWithAnEmptyReply) {
    Replies replies;  // outlives the link, whose teardown may still answer it
    Link link;
    link.host.setMessageHandler(kChannel,
                                [](const QByteArray&, ChannelResponder responder) { responder.respond("x"); });
    // An empty handler removes the one set just before.
    link.host.setMessageHandler(kChannel, {});
    link.app.send(kChannel, "hello", replies.record());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.received.isEmpty(); }, tl::test::kPatienceMs));
    // The reply is present but empty, which differs from the missing value of a failed message.
    EXPECT_THAT(replies.received, testing::ElementsAre(QByteArray()));
}

TEST(ChannelMessengerTest, leavesAMessageUnansweredWhenItsResponderIsDropped) {
    Replies replies;  // outlives the link, whose teardown may still answer it
    Link link;
    link.host.setMessageHandler(kChannel, [&](const QByteArray& message, ChannelResponder responder) {
        if (message == "drop") return;  // destroyed unanswered
        if (message == "twice") {
            responder.respond("first");
            // Only the first answer counts; this one is ignored, so "second" never shows up in the
            // list.
            responder.respond("second");
            return;
        }
        responder.respond(message);
    });
    link.app.send(kChannel, "drop", replies.record());
    link.app.send(kChannel, "twice", replies.record());
    link.app.send(kChannel, "last", replies.record());
    // Messages and replies keep their order, so once "last" is back the others have had their turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.received.contains("last"); }, tl::test::kPatienceMs));
    // One more turn of the loop, so that a wrong extra reply would have the chance to arrive
    // before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_THAT(replies.received, testing::ElementsAre("first", "last"));
}

TEST(ChannelMessengerTest, repliesAnsweredOnOtherThreadsArriveOnTheSendersThread) {
    Link link;
    std::vector<std::thread> workers;
    link.host.setMessageHandler(kChannel, [&](const QByteArray& message, ChannelResponder responder) {
        // The responder can only be moved, so it goes into the worker's closure, and mutable lets
        // respond be called on it there.
        workers.emplace_back([message, responder = std::move(responder)]() mutable { responder.respond(message); });
    });
    QList<QThread*> threads;
    for (int index = 0; index < 4; ++index) {
        // Adds to the list without a lock, which works only because each reply callback runs on
        // the sender's thread, as checked below.
        link.app.send(kChannel, QByteArray::number(index),
                      [&](const std::optional<QByteArray>&) { threads.append(QThread::currentThread()); });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return threads.size() == 4; }, tl::test::kPatienceMs));
    // A std::thread that is still joinable when destroyed ends the program, so each one is joined
    // before the vector goes.
    for (std::thread& worker : workers) worker.join();
    for (QThread* thread : threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(ChannelMessengerTest, aMessengerThatGoesFailsItsWaitingMessagesAndTakesNoLateAnswer) {
    // Declared outside the block so that the responder outlives both messengers and can still be
    // used after they are gone.
    std::optional<ChannelResponder> kept;
    Replies replies;
    {
        Link link;
        link.host.setMessageHandler(
            kChannel, [&](const QByteArray&, ChannelResponder responder) { kept = std::move(responder); });
        link.app.send(kChannel, "m", replies.record());
        ASSERT_TRUE(QTest::qWaitFor([&] { return kept.has_value(); }, tl::test::kPatienceMs));
        // A message still queued when its receiver goes is dropped with it.
        link.app.send(kChannel, "queued", replies.record());
        EXPECT_TRUE(replies.received.isEmpty());
    }
    // The sender went with both messages waiting: each failed, in sending order.
    EXPECT_THAT(replies.received, testing::ElementsAre(std::nullopt, std::nullopt));
    // Both sides are gone by now. The answer must be dropped without reaching the callback a
    // second time.
    kept->respond("late");
    QCoreApplication::processEvents();
    EXPECT_EQ(replies.received.size(), 2);
}

TEST(ChannelMessengerTest, aReceiverThatGoesWithTheMessageQueuedLeavesItUnanswered) {
    Replies replies;  // outlives the link, whose teardown may still answer it
    Link link;
    {
        ChannelMessenger receiver;
        // Links the application side to a new receiver in place of the host, so that the receiver
        // can go while the sender stays.
        ChannelMessenger::link(link.app, receiver);
        receiver.setMessageHandler(kChannel,
                                   [](const QByteArray&, ChannelResponder responder) { responder.respond("x"); });
        link.app.send(kChannel, "queued", replies.record());
    }
    QCoreApplication::processEvents();
    // The handler never ran and no failure is reported either: a waiting message fails only when
    // its sender goes, and link.app is still there.
    EXPECT_TRUE(replies.received.isEmpty());
}

TEST(ChannelMessengerTest, aHandlerThatThrowsDoesNotStopTheNextMessages) {
    Replies replies;  // outlives the link, whose teardown may still answer it
    Link link;
    link.host.setMessageHandler(kChannel, [](const QByteArray& message, ChannelResponder responder) {
        if (message == "std") throw std::runtime_error("broken");
        // Not derived from std::exception, so catching only that type would let it through.
        if (message == "other") throw 42;
        responder.respond(message);
    });
    for (const char* message : {"std", "other", "last"}) link.app.send(kChannel, message, replies.record());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.received.isEmpty(); }, tl::test::kPatienceMs));
    // The two failed messages get no reply at all: their responders were destroyed unanswered when
    // the exceptions left the handler.
    EXPECT_THAT(replies.received, testing::ElementsAre("last"));
}

// Puts a method channel on each end of the link, both under the same name. Calls go from app to
// host unless a test says otherwise.
class MethodChannelTest : public testing::Test {
protected:
    // Declared first because the channels are built on its messengers; they are also destroyed
    // before it.
    Link link;
    MethodChannel host{link.host, kChannel};
    MethodChannel app{link.app, kChannel};

    void SetUp() override {
        // Gives the three possible kinds of answer, depending on the method name. A name it does
        // not know is answered as not implemented.
        host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<CallResult> result) {
            if (call.method == QLatin1String("echo")) {
                result->success(call.arguments);
            } else if (call.method == QLatin1String("fail")) {
                result->error(QStringLiteral("arguments"), QStringLiteral("paths required"), ChannelValue(qint32(7)));
            } else {
                result->notImplemented();
            }
        });
    }

    // Makes the asynchronous call look synchronous by running the event loop until the callback
    // has stored the reply.
    MethodReply invoke(MethodChannel& channel, const QString& method, const ChannelValue& arguments = {}) {
        std::optional<MethodReply> reply;
        channel.invokeMethod(method, arguments, [&](const MethodReply& answer) { reply = answer; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, tl::test::kPatienceMs));
        // After a timeout this stands in for the reply. Its code "test" matches none of the
        // expected answers, so the comparison fails as well.
        return reply.value_or(MethodReply::error(QStringLiteral("test"), QStringLiteral("no reply")));
    }
};

TEST_F(MethodChannelTest, answersSuccessErrorAndNotImplemented) {
    const ChannelValue arguments(
        ChannelMap{{ChannelValue("narrow"), ChannelValue(qint32(1))}, {ChannelValue("wide"), ChannelValue(qint64(1))}});
    const MethodReply echoed = invoke(app, QStringLiteral("echo"), arguments);
    EXPECT_EQ(echoed, MethodReply::success(arguments));
    // Both entries hold the number 1 but in different widths. The 64-bit one must come back as
    // 64-bit, not shrunk to the smallest type that fits.
    EXPECT_EQ(echoed.value.find(QStringLiteral("wide"))->kind(), ChannelValue::Kind::int64);
    EXPECT_EQ(
        invoke(app, QStringLiteral("fail")),
        MethodReply::error(QStringLiteral("arguments"), QStringLiteral("paths required"), ChannelValue(qint32(7))));
    EXPECT_EQ(invoke(app, QStringLiteral("captureDate")), MethodReply::notImplemented());
}

TEST_F(MethodChannelTest, callCompletesWithTheValueOrThrowsTheAnswer) {
    EXPECT_EQ(QCoro::waitFor(app.call(QStringLiteral("echo"), ChannelValue("x"))), ChannelValue("x"));
    const MethodCallException error = callError(app.call(QStringLiteral("fail")));
    EXPECT_EQ(error.code(), QStringLiteral("arguments"));
    EXPECT_EQ(error.message(), QStringLiteral("paths required"));
    EXPECT_EQ(error.details(), ChannelValue(qint32(7)));
    try {
        // An unknown method has an exception type of its own, which names the channel and the
        // method instead of carrying an error code.
        std::rethrow_exception(failureOf(app.call(QStringLiteral("captureDate"))));
    } catch (const MethodNotImplemented& notImplemented) {
        EXPECT_EQ(notImplemented.channel(), kChannel);
        EXPECT_EQ(notImplemented.method(), QStringLiteral("captureDate"));
    } catch (...) {
        ADD_FAILURE() << "not MethodNotImplemented";
    }
}

TEST_F(MethodChannelTest, aHandlerThatThrowsAnswersWithItsFailure) {
    std::unique_ptr<CallResult> kept;
    host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<CallResult> result) {
        if (call.method == QLatin1String("answerThenThrow")) {
            result->success(ChannelValue("answered"));
            // The call has been answered already, so the exception changes nothing: the caller
            // sees the success.
            throw std::runtime_error("after the answer");
        }
        if (call.method == QLatin1String("keepThenThrow")) {
            // Takes the result away before throwing. The caller must still get the failure,
            // although the handler now owns the result.
            kept = std::move(result);
            throw std::runtime_error("kept");
        }
        if (call.method == QLatin1String("throwOther")) throw 7;
        // Reached by any name not handled above, such as "throw" in the table below.
        throw std::runtime_error("disk full");
    });
    const struct {
        const char* method;
        MethodReply reply;
    } cases[] = {
        {"throw", MethodReply::error(QStringLiteral("failed"), QStringLiteral("disk full"))},
        {"throwOther", MethodReply::error(QStringLiteral("failed"), QStringLiteral("unknown exception"))},
        {"keepThenThrow", MethodReply::error(QStringLiteral("failed"), QStringLiteral("kept"))},
        {"answerThenThrow", MethodReply::success(ChannelValue("answered"))},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.method);
        EXPECT_EQ(invoke(app, QString::fromLatin1(entry.method)), entry.reply);
    }
    // The result a failed handler kept answers nothing more.
    ASSERT_NE(kept, nullptr);
    // The failure has already been sent for this call, so the late success must have no effect.
    kept->success();
    EXPECT_EQ(invoke(app, QStringLiteral("throw")).code, QStringLiteral("failed"));
    // call() resumes with the failure instead of waiting for ever.
    EXPECT_EQ(callError(app.call(QStringLiteral("throw"))).message(), QStringLiteral("disk full"));
}

TEST_F(MethodChannelTest, callsStillWaitingFailWhenTheirChannelGoes) {
    // The host keeps every call unanswered.
    std::vector<std::unique_ptr<CallResult>> unanswered;
    host.setMethodCallHandler(
        [&](const MethodCall&, std::unique_ptr<CallResult> result) { unanswered.push_back(std::move(result)); });
    const MethodReply closed =
        MethodReply::error(QStringLiteral("closed"), QStringLiteral("the channel closed before the call was answered"));

    std::vector<MethodReply> replies;
    // Outlives the caller below, so that the task can be awaited after its channel has gone.
    std::optional<QCoro::Task<ChannelValue>> waiting;
    {
        MethodChannel caller(link.app, kChannel);
        caller.invokeMethod(QStringLiteral("first"), {}, [&](const MethodReply& reply) { replies.push_back(reply); });
        // The call is sent as soon as it is made, not when it is awaited: the host receives three
        // calls although nobody has awaited this one yet.
        waiting.emplace(caller.call(QStringLiteral("second")));
        caller.invokeMethod(QStringLiteral("third"), {}, [&](const MethodReply& reply) { replies.push_back(reply); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return unanswered.size() == 3; }, tl::test::kPatienceMs));
        EXPECT_TRUE(replies.empty());
    }
    // Only the first and third calls report here. The second ends with the same "closed" error
    // through its task, checked on the next line.
    EXPECT_THAT(replies, testing::ElementsAre(closed, closed));
    EXPECT_EQ(callError(std::move(*waiting)).code(), QStringLiteral("closed"));
    // A late answer finds no channel.
    for (auto& result : unanswered) result->success();
    QCoreApplication::processEvents();
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(MethodChannelTest, aCallOnAChannelWithoutHandlerIsNotImplemented) {
    // Nothing on the host listens under this name, and the caller is told so at once instead of
    // waiting for ever.
    MethodChannel other(link.app, QStringLiteral("tavo.tessa_line/player/9"));
    EXPECT_EQ(invoke(other, QStringLiteral("state")), MethodReply::notImplemented());
    EXPECT_THROW(std::rethrow_exception(failureOf(other.call(QStringLiteral("state")))), MethodNotImplemented);
    // Removing the handler, or destroying the channel object that installed it, has the same effect.
    host.setMethodCallHandler({});
    EXPECT_EQ(invoke(app, QStringLiteral("echo")), MethodReply::notImplemented());
    {
        // A second channel object on the same messenger and name. Its handler answers while it
        // lives, and its destruction leaves the name without a handler again.
        MethodChannel temporary(link.host, kChannel);
        temporary.setMethodCallHandler(
            [](const MethodCall&, std::unique_ptr<CallResult> result) { result->success(); });
        EXPECT_EQ(invoke(app, QStringLiteral("echo")), MethodReply::success());
    }
    EXPECT_EQ(invoke(app, QStringLiteral("echo")), MethodReply::notImplemented());
}

TEST_F(MethodChannelTest, malformedCallsAndRepliesBecomeErrors) {
    // Lists nested one level deeper than a value may be.
    QByteArray tooDeep;
    // The bound is included, so the loop runs kMaxNesting + 1 times: with the limit of 128 named
    // in the message below, that is 129 levels.
    for (int level = 0; level <= ChannelValue::kMaxNesting; ++level) tooDeep += QByteArray::fromHex("5b01");
    tooDeep += QByteArray::fromHex("4e");
    const QByteArray callTooDeep = QByteArray::fromHex("730165") + tooDeep;
    const MethodReply nestedTooDeep = MethodReply::error(
        QStringLiteral("malformed"), QStringLiteral("method call nests lists and maps deeper than 128 levels"));
    const struct {
        const char* name;
        QByteArray call;
        MethodReply reply;
    } calls[] = {
        {"unknown tag", QByteArray::fromHex("ff"),
         MethodReply::error(QStringLiteral("malformed"), QStringLiteral("malformed method call"))},
        {"nested too deep", callTooDeep, nestedTooDeep},
    };
    for (const auto& entry : calls) {
        SCOPED_TRACE(entry.name);
        Replies raw;
        // Sent as raw bytes, past the method channel, which would only ever send calls it has
        // encoded itself.
        link.app.send(kChannel, entry.call, raw.record());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !raw.received.isEmpty(); }, tl::test::kPatienceMs));
        ASSERT_TRUE(raw.received.front().has_value());
        // The host's channel answers a call that it cannot decode with an error, without passing
        // it to the method handler.
        EXPECT_EQ(StandardMethodCodec::decodeReply(*raw.received.front()), entry.reply);
    }

    const struct {
        const char* name;
        QByteArray reply;
        QString message;
    } replies[] = {
        {"success without a value", "\x6f", QStringLiteral("malformed reply")},
        {"nested too deep", "\x6f" + tooDeep, QStringLiteral("reply nests lists and maps deeper than 128 levels")},
    };
    for (const auto& entry : replies) {
        SCOPED_TRACE(entry.name);
        // Takes the place of the host channel's own handler, so that the reply reaching app
        // consists of exactly these bytes.
        link.host.setMessageHandler(kChannel, [bytes = entry.reply](const QByteArray&, ChannelResponder responder) {
            responder.respond(bytes);
        });
        // The call was made properly and only its answer is broken. The caller still gets an error
        // instead of no reply.
        EXPECT_EQ(invoke(app, QStringLiteral("echo")), MethodReply::error(QStringLiteral("malformed"), entry.message));
    }
}

TEST_F(MethodChannelTest, resultsAnsweredOnWorkerThreadsReachTheCallerOnTheMainThread) {
    std::vector<std::thread> workers;
    host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<CallResult> result) {
        workers.emplace_back([call, result = std::shared_ptr<CallResult>(std::move(result))] {
            result->success(call.arguments);
            // Comes after the success on the same result and must be dropped, so there are three
            // replies in the end and not six.
            result->error(QStringLiteral("late"), QStringLiteral("ignored"));
        });
    });
    std::vector<std::pair<ChannelValue, QThread*>> replies;
    for (qint32 index = 0; index < 3; ++index) {
        app.invokeMethod(QStringLiteral("work"), ChannelValue(index), [&](const MethodReply& reply) {
            replies.emplace_back(reply.value, QThread::currentThread());
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 3; }, tl::test::kPatienceMs));
    for (std::thread& worker : workers) worker.join();
    // The workers have finished, so a second reply that was wrongly sent would be queued by now
    // and would arrive here.
    QCoreApplication::processEvents();
    EXPECT_EQ(replies.size(), 3u);
    for (const auto& [value, thread] : replies) {
        EXPECT_EQ(value.kind(), ChannelValue::Kind::int32);
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    }
}

}  // namespace
}  // namespace tl
