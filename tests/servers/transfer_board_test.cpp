// The board of incoming transfers on a clock the test sets.
#include "app/servers/transfers/transfer_board.h"

#include "tests/database/store/print_qstring.h"
#include "tests/support/manual_time.h"

#include <gmock/gmock.h>

namespace tl {
namespace {

using ::testing::ElementsAre;

// The board reads its clock through a shared pointer that the fixture also holds, so a test moves
// time by calling advance() and nothing here waits for real time.
class TransferBoardTest : public ::testing::Test {
protected:
    // The file name comes from the id, so an update for "a" is listed as "a.jpg" and the tests can
    // recognise entries by name.
    TransferUpdate update(const QString& id, qint64 received, qint64 total,
                          TransferState state = TransferState::receiving, std::optional<QString> path = {}) {
        return TransferUpdate{id, QStringLiteral("Pixel"), id + QStringLiteral(".jpg"), received, total, state,
                              std::move(path)};
    }
    void advance(qint64 micros) { time->setNow(time->now().addMicros(micros)); }

    // This must stay declared before the board: members are built in the order of their
    // declaration, and the board is given this pointer.
    std::shared_ptr<test::ManualTime> time =
        std::make_shared<test::ManualTime>(DateTime::fromLocal(2024, 5, 1, 12, 0, 0));
    TransferBoard board{time};
};

TEST_F(TransferBoardTest, CountsOnlyForwardProgressAndMovesAFinishedTransferToTheRecentOnes) {
    // The gains are 0, 1,000,000 and 2,000,000 bytes, so 3,000,000 are counted so far and progress
    // is 3/5.
    for (const qint64 received : {0LL, 1000000LL, 3000000LL}) board.record(update(QStringLiteral("a"), received, 5000000));
    ASSERT_EQ(board.activeEntries().size(), 1);
    EXPECT_EQ(board.activeEntries().first().progress(), 0.6);
    // A resumed upload that starts again lower adds nothing, and neither does the final update.
    board.record(update(QStringLiteral("a"), 2000000, 5000000));
    // The gain is measured from the last report, not from the highest one: climbing from 2,000,000
    // back to 3,000,000 counts another 1,000,000, which makes the 4,000,000 expected below.
    board.record(update(QStringLiteral("a"), 3000000, 5000000));
    board.record(update(QStringLiteral("a"), 5000000, 0, TransferState::done, QStringLiteral("Pixel/IMG_1.JPG")));

    EXPECT_EQ(board.bytesReceived(), 4000000);
    EXPECT_EQ(board.doneCount(), 1);
    EXPECT_TRUE(board.activeEntries().isEmpty());
    const QList<TransferEntry> recent = board.recentEntries();
    ASSERT_EQ(recent.size(), 1);
    // The final update came with a total of 0, so this total is the one remembered from the
    // earlier updates.
    EXPECT_EQ(recent.first().total, 5000000);
    EXPECT_EQ(recent.first().path, QStringLiteral("Pixel/IMG_1.JPG"));
    EXPECT_EQ(recent.first().state, TransferState::done);
}

TEST_F(TransferBoardTest, AFailureOfAnUnknownTransferGoesStraightToTheRecentOnes) {
    board.record(update(QStringLiteral("b"), 700, 900));
    board.record(update(QStringLiteral("c"), 400, 800, TransferState::failed));
    const QList<TransferEntry> recent = board.recentEntries();
    ASSERT_EQ(recent.size(), 1);
    // The update said 400, but the closing update's byte count is not taken over, and no earlier
    // update had set one. The total is taken from it.
    EXPECT_EQ(recent.first().received, 0);
    EXPECT_EQ(recent.first().total, 800);
    EXPECT_EQ(recent.first().state, TransferState::failed);
    EXPECT_EQ(board.doneCount(), 0);
    EXPECT_EQ(board.activeEntries().size(), 1);
}

TEST_F(TransferBoardTest, KeepsTheNewestHundredFinishedTransfers) {
    // The ids run from 0 to 100. With room for 100 entries, newest first, "0" is dropped and "1"
    // becomes the last, while the count of finished transfers still includes the dropped one.
    for (int i = 0; i < 101; ++i)
        board.record(update(QString::number(i), 1, 1, TransferState::done));
    const QList<TransferEntry> recent = board.recentEntries();
    ASSERT_EQ(recent.size(), 100);
    EXPECT_EQ(recent.first().fileName, QStringLiteral("100.jpg"));
    EXPECT_EQ(recent.last().fileName, QStringLiteral("1.jpg"));
    EXPECT_EQ(board.doneCount(), 101);
}

TEST_F(TransferBoardTest, SpeedIsTheBytesOfTheLastThreeSecondsOverThree) {
    // The samples lie at 0, 0.2 and so on up to 1.0 s, each 100,000 bytes further, and the clock
    // stops at 1.2 s. The divisor is the full three seconds even when the samples span less:
    // 600,000 / 3 = 200,000.
    for (int i = 1; i <= 6; ++i) {
        board.record(update(QStringLiteral("a"), i * 100000, 0));
        advance(200000);
    }
    // 600,000 bytes within the last 1.2 s.
    EXPECT_DOUBLE_EQ(board.bytesPerSecond(), 200000.0);
    // The first sample falls out of the window.
    advance(1900000);
    // The clock is at 3.1 s, so the window begins at 0.1 s: the sample at 0 is out, the one at 0.2
    // s still counts.
    EXPECT_DOUBLE_EQ(board.bytesPerSecond(), 500000.0 / 3.0);
    advance(3000000);
    EXPECT_DOUBLE_EQ(board.bytesPerSecond(), 0.0);
}

TEST_F(TransferBoardTest, AQuietTransferIsNoLongerListedAsActive) {
    board.record(update(QStringLiteral("quiet"), 10, 100));
    advance(1000000);
    board.record(update(QStringLiteral("busy"), 10, 100));
    // The quiet transfer is now 1,000,000 + kQuietAfterMicros - 1,000,001 microseconds old, one
    // short of the limit.
    advance(TransferBoard::kQuietAfterMicros - 1000001);
    auto names = [this] {
        QStringList files;
        for (const TransferEntry& entry : board.activeEntries()) files << entry.fileName;
        return files;
    };
    EXPECT_THAT(names(), ElementsAre(QStringLiteral("quiet.jpg"), QStringLiteral("busy.jpg")));
    // At exactly the limit the transfer is no longer listed.
    advance(1);
    EXPECT_THAT(names(), ElementsAre(QStringLiteral("busy.jpg")));
    // Still on the board: its next update lists it again.
    board.record(update(QStringLiteral("quiet"), 20, 100));
    // It returns ahead of the busy one, so the list is not ordered by the latest update.
    EXPECT_THAT(names(), ElementsAre(QStringLiteral("quiet.jpg"), QStringLiteral("busy.jpg")));
}

TEST(TransferEntryTest, ProgressIsClampedAndUnknownWithoutATotal) {
    // Without a positive total there is no progress at all, rather than 0. Otherwise the quotient
    // is kept between 0 and 1: 7 of 5 gives 1.0 and -3 of 4 gives 0.0.
    const struct {
        qint64 received, total;
        std::optional<double> progress;
    } cases[] = {{0, 0, std::nullopt}, {5, -1, std::nullopt}, {7, 5, 1.0}, {1, 4, 0.25}, {-3, 4, 0.0}};
    for (const auto& c : cases) {
        TransferEntry entry;
        entry.received = c.received;
        entry.total = c.total;
        EXPECT_EQ(entry.progress(), c.progress) << c.received << "/" << c.total;
    }
}

}  // namespace
}  // namespace tl
