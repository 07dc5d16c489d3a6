#include "runner/single_instance.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QLocalSocket>
#include <QSignalSpy>

#include <gmock/gmock.h>

namespace tl {
namespace {

using test::processEventsUntil;

TEST(SingleInstanceTest, aLaterStartAsksTheFirstToShowItsWindow) {
    test::TempDir folder;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    // Before the first instance listens, a later start still ends; nobody is asked.
    EXPECT_FALSE(SingleInstance(folder.path()).claim());
    ASSERT_TRUE(first.listen());
    EXPECT_FALSE(SingleInstance(folder.path()).claim());
    ASSERT_TRUE(processEventsUntil([&] { return shown.count() == 1; }));
    EXPECT_FALSE(SingleInstance(folder.path()).claim());
    ASSERT_TRUE(processEventsUntil([&] { return shown.count() == 2; }));
}

TEST(SingleInstanceTest, ignoresWhatIsNotAShowRequest) {
    test::TempDir folder;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    ASSERT_TRUE(first.listen());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    for (const QByteArray& request : {QByteArrayLiteral("hello\n"), QByteArrayLiteral("show"), QByteArray(4096, 'x'),
                                      QByteArrayLiteral("show\nshow\n")}) {
        QLocalSocket socket;
        socket.connectToServer(folder.filePath(SingleInstance::kName + QLatin1String(".socket")));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(request);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
    }
    // Only the last sender's first line is a request; what follows it is not read.
    ASSERT_TRUE(processEventsUntil([&] { return shown.count() >= 1; }));
    EXPECT_EQ(shown.count(), 1);
}

TEST(SingleInstanceTest, theLockIsFreeAgainWhenTheFirstInstanceEnds) {
    test::TempDir folder;
    {
        SingleInstance first(folder.path());
        ASSERT_TRUE(first.claim());
        ASSERT_TRUE(first.listen());
    }
    SingleInstance next(folder.path());
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(next.listen());
}

}  // namespace
}  // namespace tl
