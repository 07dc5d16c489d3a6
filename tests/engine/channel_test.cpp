#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/standard_method_codec.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QThread>

#include <gmock/gmock.h>

#include <thread>

namespace tl {
namespace {

using test::processEventsUntil;
using test::runTask;

// The two sides of one link, as the engine makes them: the host's and the application's.
struct Link {
    Link() { BinaryMessenger::link(host, app); }
    BinaryMessenger host;
    BinaryMessenger app;
};

const QString kChannel = QStringLiteral("tavo.tessa_line/test");

TEST(BinaryMessengerTest, deliversToTheOtherSideAndBringsTheReplyBack) {
    Link link;
    QList<QByteArray> hostSaw;
    link.host.setMessageHandler(kChannel, [&](const QByteArray& message, BinaryResponder responder) {
        hostSaw.append(message);
        responder.respond(message.toUpper());
    });
    // The application's handler on the same name is another handler: it gets what the host sends.
    link.app.setMessageHandler(kChannel,
                               [](const QByteArray&, BinaryResponder responder) { responder.respond("app"); });

    QList<QByteArray> replies;
    link.app.send(kChannel, "one", [&](const QByteArray& reply) { replies.append(reply); });
    link.app.send(kChannel, "two", [&](const QByteArray& reply) { replies.append(reply); });
    link.host.send(kChannel, "push", [&](const QByteArray& reply) { replies.append(reply); });
    EXPECT_TRUE(replies.isEmpty());  // delivery waits for the event loop
    ASSERT_TRUE(processEventsUntil([&] { return replies.size() == 3; }));
    EXPECT_THAT(hostSaw, testing::ElementsAre("one", "two"));
    EXPECT_THAT(replies, testing::UnorderedElementsAre("ONE", "TWO", "app"));
    EXPECT_LT(replies.indexOf("ONE"), replies.indexOf("TWO"));
}

TEST(BinaryMessengerTest, answersAChannelWithoutHandlerWithAnEmptyReply) {
    Link link;
    link.host.setMessageHandler(kChannel, [](const QByteArray&, BinaryResponder responder) { responder.respond("x"); });
    link.host.setMessageHandler(kChannel, {});
    std::optional<QByteArray> reply;
    link.app.send(kChannel, "hello", [&](const QByteArray& bytes) { reply = bytes; });
    ASSERT_TRUE(processEventsUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply->isEmpty());
}

TEST(BinaryMessengerTest, leavesAMessageUnansweredWhenItsResponderIsDropped) {
    Link link;
    link.host.setMessageHandler(kChannel, [&](const QByteArray& message, BinaryResponder responder) {
        if (message == "drop") return;  // destroyed unanswered
        if (message == "twice") {
            responder.respond("first");
            responder.respond("second");
            return;
        }
        responder.respond(message);
    });
    QList<QByteArray> replies;
    const auto record = [&](const QByteArray& reply) { replies.append(reply); };
    link.app.send(kChannel, "drop", record);
    link.app.send(kChannel, "twice", record);
    link.app.send(kChannel, "last", record);
    // Messages and replies keep their order, so once "last" is back the others have had their turn.
    ASSERT_TRUE(processEventsUntil([&] { return replies.contains("last"); }));
    QCoreApplication::processEvents();
    EXPECT_THAT(replies, testing::ElementsAre("first", "last"));
}

TEST(BinaryMessengerTest, repliesAnsweredOnOtherThreadsArriveOnTheSendersThread) {
    Link link;
    std::vector<std::thread> workers;
    link.host.setMessageHandler(kChannel, [&](const QByteArray& message, BinaryResponder responder) {
        workers.emplace_back([message, responder = std::move(responder)]() mutable { responder.respond(message); });
    });
    QList<QThread*> threads;
    for (int index = 0; index < 4; ++index) {
        link.app.send(kChannel, QByteArray::number(index),
                      [&](const QByteArray&) { threads.append(QThread::currentThread()); });
    }
    ASSERT_TRUE(processEventsUntil([&] { return threads.size() == 4; }));
    for (std::thread& worker : workers) worker.join();
    for (QThread* thread : threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(BinaryMessengerTest, aResponderOutlivingItsSenderAnswersNowhere) {
    std::optional<BinaryResponder> kept;
    bool replied = false;
    {
        Link link;
        link.host.setMessageHandler(kChannel,
                                    [&](const QByteArray&, BinaryResponder responder) { kept = std::move(responder); });
        link.app.send(kChannel, "m", [&](const QByteArray&) { replied = true; });
        ASSERT_TRUE(processEventsUntil([&] { return kept.has_value(); }));
        // A message still queued when its receiver goes is dropped with it.
        link.app.send(kChannel, "queued", [&](const QByteArray&) { replied = true; });
    }
    kept->respond("late");
    QCoreApplication::processEvents();
    EXPECT_FALSE(replied);
}

class MethodChannelTest : public testing::Test {
protected:
    Link link;
    MethodChannel host{link.host, kChannel};
    MethodChannel app{link.app, kChannel};

    void SetUp() override {
        host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (call.method == QLatin1String("echo")) {
                result->success(call.arguments);
            } else if (call.method == QLatin1String("fail")) {
                result->error(QStringLiteral("arguments"), QStringLiteral("paths required"), EncodableValue(qint32(7)));
            } else {
                result->notImplemented();
            }
        });
    }

    MethodReply invoke(MethodChannel& channel, const QString& method, const EncodableValue& arguments = {}) {
        std::optional<MethodReply> reply;
        channel.invokeMethod(method, arguments, [&](const MethodReply& answer) { reply = answer; });
        EXPECT_TRUE(processEventsUntil([&] { return reply.has_value(); }));
        return reply.value_or(MethodReply::error(QStringLiteral("test"), QStringLiteral("no reply")));
    }
};

TEST_F(MethodChannelTest, answersSuccessErrorAndNotImplemented) {
    const EncodableValue arguments(EncodableMap{{EncodableValue("narrow"), EncodableValue(qint32(1))},
                                                {EncodableValue("wide"), EncodableValue(qint64(1))}});
    const MethodReply echoed = invoke(app, QStringLiteral("echo"), arguments);
    EXPECT_EQ(echoed, MethodReply::success(arguments));
    EXPECT_EQ(echoed.value.find(QStringLiteral("wide"))->kind(), EncodableValue::Kind::int64);
    EXPECT_EQ(
        invoke(app, QStringLiteral("fail")),
        MethodReply::error(QStringLiteral("arguments"), QStringLiteral("paths required"), EncodableValue(qint32(7))));
    EXPECT_EQ(invoke(app, QStringLiteral("captureDate")), MethodReply::notImplemented());
}

TEST_F(MethodChannelTest, callCompletesWithTheValueOrThrowsTheAnswer) {
    EXPECT_EQ(runTask(app.call(QStringLiteral("echo"), EncodableValue("x"))), EncodableValue("x"));
    try {
        runTask(app.call(QStringLiteral("fail")));
        ADD_FAILURE() << "no exception";
    } catch (const MethodCallException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("arguments"));
        EXPECT_EQ(error.message(), QStringLiteral("paths required"));
        EXPECT_EQ(error.details(), EncodableValue(qint32(7)));
    }
    try {
        runTask(app.call(QStringLiteral("captureDate")));
        ADD_FAILURE() << "no exception";
    } catch (const MethodNotImplemented& error) {
        EXPECT_EQ(error.channel(), kChannel);
        EXPECT_EQ(error.method(), QStringLiteral("captureDate"));
    }
}

TEST_F(MethodChannelTest, aCallOnAChannelWithoutHandlerIsNotImplemented) {
    MethodChannel other(link.app, QStringLiteral("tavo.tessa_line/player/9"));
    EXPECT_EQ(invoke(other, QStringLiteral("state")), MethodReply::notImplemented());
    EXPECT_THROW(runTask(other.call(QStringLiteral("state"))), MethodNotImplemented);
    // Removing the handler, or destroying the channel object that installed it, has the same effect.
    host.setMethodCallHandler({});
    EXPECT_EQ(invoke(app, QStringLiteral("echo")), MethodReply::notImplemented());
    {
        MethodChannel temporary(link.host, kChannel);
        temporary.setMethodCallHandler(
            [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(); });
        EXPECT_EQ(invoke(app, QStringLiteral("echo")), MethodReply::success());
    }
    EXPECT_EQ(invoke(app, QStringLiteral("echo")), MethodReply::notImplemented());
}

TEST_F(MethodChannelTest, malformedCallsAndRepliesBecomeErrors) {
    std::optional<QByteArray> raw;
    link.app.send(kChannel, QByteArray::fromHex("ff"), [&](const QByteArray& bytes) { raw = bytes; });
    ASSERT_TRUE(processEventsUntil([&] { return raw.has_value(); }));
    EXPECT_EQ(StandardMethodCodec::decodeReply(*raw),
              MethodReply::error(QStringLiteral("malformed"), QStringLiteral("malformed method call")));

    link.host.setMessageHandler(kChannel,
                                [](const QByteArray&, BinaryResponder responder) { responder.respond("\x6f"); });
    EXPECT_EQ(invoke(app, QStringLiteral("echo")),
              MethodReply::error(QStringLiteral("malformed"), QStringLiteral("malformed reply")));
}

TEST_F(MethodChannelTest, resultsAnsweredOnWorkerThreadsReachTheCallerOnTheMainThread) {
    std::vector<std::thread> workers;
    host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        workers.emplace_back([call, result = std::shared_ptr<MethodResult>(std::move(result))] {
            result->success(call.arguments);
            result->error(QStringLiteral("late"), QStringLiteral("ignored"));
        });
    });
    std::vector<std::pair<EncodableValue, QThread*>> replies;
    for (qint32 index = 0; index < 3; ++index) {
        app.invokeMethod(QStringLiteral("work"), EncodableValue(index), [&](const MethodReply& reply) {
            replies.emplace_back(reply.value, QThread::currentThread());
        });
    }
    ASSERT_TRUE(processEventsUntil([&] { return replies.size() == 3; }));
    for (std::thread& worker : workers) worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(replies.size(), 3u);
    for (const auto& [value, thread] : replies) {
        EXPECT_EQ(value.kind(), EncodableValue::Kind::int32);
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    }
}

}  // namespace
}  // namespace tl
