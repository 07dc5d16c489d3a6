// The repository of paired phones over an application database of the test's own.
#include "app/core/log_file_sink.h"
#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/servers/phone/paired_device_repository.h"
#include "tests/database/store/print_qstring.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QPointer>

#include <gmock/gmock.h>

namespace tl {
namespace {

using ::testing::ElementsAre;
using test::runTask;

// Runs the repository through a view model binding against a database created for each test.
// Writes and direct queries are awaited with runTask, while the list behind phones() follows the
// table on its own and has to be waited for through the event loop. The log sink is shared by the
// whole process, so the fixture notes how many records it holds at the start and checks only the
// later ones.
class PairedDeviceRepositoryTest : public ::testing::Test {
protected:
    PairedDeviceRepositoryTest() {
        logStart = runTask(LogFileSink::instance().readRecords()).size();
        repository = binding.read(PairedDeviceRepository::spec([this] {
            return std::make_unique<PairedDeviceRepository>(database);
        }));
    }
    ~PairedDeviceRepositoryTest() override {
        // The binding lets go of the repository before the database closes, so the repository is
        // not left in use over a closed database.
        binding.dispose();
        runTask(database->close());
        // The disposed repository is deleted later, and the database it holds (and its worker thread) with it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Only the token's hash goes into the record, so lookups must hash the token the same way.
    // Last seen time and alias start empty.
    static PairedPhone phone(const char* id, const char* token, DateTime pairedAt) {
        return PairedPhone{QLatin1String(id), QStringLiteral("Pixel"), QStringLiteral("Pixel 8"),
                           tokenHash(QLatin1String(token)), pairedAt, std::nullopt, std::nullopt};
    }
    // Keeps the order of phones(), so comparing the result checks the sorting too.
    QStringList listed() const {
        QStringList ids;
        for (const PairedPhone& paired : repository->phones()) ids << paired.deviceId;
        return ids;
    }
    // "message device alias-or-rows" of the "pairing" records since the test began.
    QStringList pairingLog() {
        // Records still on their way to the file would be missed without this wait.
        runTask(LogFileSink::instance().waitForFlush());
        const QList<LogRecord> all = runTask(LogFileSink::instance().readRecords());
        QStringList lines;
        // Relies on each "pairing" record carrying at least two data entries. A removal that
        // matched nothing reads "device removed phone-z 0"; an empty second value leaves a
        // trailing space.
        for (qsizetype i = logStart; i < all.size(); ++i)
            if (all[i].component == QLatin1String("pairing"))
                lines << all[i].message + u' ' + all[i].data[0].second + u' ' + all[i].data[1].second;
        return lines;
    }

    std::shared_ptr<AppDatabase> database = AppDatabase::create();
    ViewModelBinding binding{nullptr};
    // Owned through the binding; this pointer turns null once the repository is deleted.
    QPointer<PairedDeviceRepository> repository;
    qsizetype logStart = 0;
    const DateTime t1 = DateTime::fromLocal(2024, 5, 1, 9, 0, 0);
    const DateTime t2 = DateTime::fromLocal(2024, 5, 2, 9, 0, 0);
};

TEST_F(PairedDeviceRepositoryTest, ListsThePhonesNewestPairingFirstAsTheTableChanges) {
    int notified = 0;
    repository->addListener([&notified] { ++notified; });
    runTask(repository->save(phone("phone-a", "token-a", t1)));
    runTask(repository->save(phone("phone-b", "token-b", t2)));
    // A finished save does not mean the list has caught up, hence the wait for both phones before
    // their order is checked.
    ASSERT_TRUE(test::processEventsUntil([this] { return listed().size() == 2; }));
    EXPECT_THAT(listed(), ElementsAre(QStringLiteral("phone-b"), QStringLiteral("phone-a")));
    EXPECT_GT(notified, 0);

    runTask(repository->remove(QStringLiteral("phone-b")));
    ASSERT_TRUE(test::processEventsUntil([this] { return listed().size() == 1; }));
    EXPECT_EQ(repository->phones().first(), phone("phone-a", "token-a", t1));
}

TEST_F(PairedDeviceRepositoryTest, PairingAgainReplacesTheTokenAndKeepsAliasAndLastSeen) {
    runTask(repository->save(phone("phone-a", "old", t1)));
    // Fills the two fields that the second save carries empty, so that save would wipe them if it
    // overwrote the whole row.
    runTask(repository->touch(QStringLiteral("phone-a"), t2));
    runTask(repository->setAlias(QStringLiteral("phone-a"), QStringLiteral("Mine")));
    PairedPhone again = phone("phone-a", "new", t2);
    again.name = QStringLiteral("Pixel 2");
    again.model = QStringLiteral("Pixel 9");
    runTask(repository->save(again));

    const QList<PairedPhone> all = runTask(repository->all());
    ASSERT_EQ(all.size(), 1);
    // Name, model, token hash and pairing time come from the second save; last seen time and alias
    // survive from the stored row.
    PairedPhone expected = again;
    expected.lastSeenAt = t2;
    expected.alias = QStringLiteral("Mine");
    EXPECT_EQ(all.first(), expected);
    EXPECT_EQ(runTask(repository->byTokenHash(tokenHash(QStringLiteral("new")))), expected);
    EXPECT_FALSE(runTask(repository->byTokenHash(tokenHash(QStringLiteral("old")))).has_value());
    // The hash is matched case-sensitively: the same digits in upper case find nothing.
    EXPECT_FALSE(runTask(repository->byTokenHash(tokenHash(QStringLiteral("new")).toUpper())).has_value());
    // The alias wins over the phone's own name, "Pixel 2".
    EXPECT_EQ(expected.displayName(), QStringLiteral("Mine"));

    // Changes of a phone that is not stored change nothing.
    runTask(repository->rename(QStringLiteral("phone-x"), QStringLiteral("X")));
    runTask(repository->touch(QStringLiteral("phone-x"), t1));
    EXPECT_EQ(runTask(repository->all()), QList<PairedPhone>{expected});
}

TEST_F(PairedDeviceRepositoryTest, AnAliasIsTrimmedAndABlankOneClearsIt) {
    runTask(repository->save(phone("phone-a", "token-a", t1)));
    // The cases run in order on one phone, so each blank text follows a stored alias: a clear that
    // did nothing would leave "Kitchen" or the markup behind. Markup is stored as typed.
    const struct {
        QString text;
        std::optional<QString> stored;
    } cases[] = {
        {QStringLiteral("  Kitchen  "), QStringLiteral("Kitchen")},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("<b>Mine</b>"), QStringLiteral("<b>Mine</b>")},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        runTask(repository->setAlias(QStringLiteral("phone-a"), c.text));
        EXPECT_EQ(runTask(repository->all()).first().alias, c.stored) << c.text.toStdString();
    }
    // Removing an unknown phone is no error, but it is still logged, with 0 rows.
    runTask(repository->remove(QStringLiteral("phone-z")));
    runTask(repository->remove(QStringLiteral("phone-a")));
    // The match is exact, so it also shows that the save logged nothing under "pairing" and that
    // the alias is logged after trimming.
    EXPECT_THAT(pairingLog(), ElementsAre(QStringLiteral("alias set phone-a Kitchen"),
                                          QStringLiteral("alias cleared phone-a "),
                                          QStringLiteral("alias set phone-a <b>Mine</b>"),
                                          QStringLiteral("alias cleared phone-a "),
                                          QStringLiteral("device removed phone-z 0"),
                                          QStringLiteral("device removed phone-a 1")));
}

}  // namespace
}  // namespace tl
