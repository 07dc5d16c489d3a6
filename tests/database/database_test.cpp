// The database worker: job order, transactions, table-change notifications, closing, and the registry of
// open databases.
#include "app/database/library_database.h"
#include "app/database/library_opening_checks.h"
#include "app/database/library_tables.h"
#include "app/database/open_databases.h"
#include "tests/database/database_test_support.h"
#include "tests/support/manual_time.h"
#include "tests/support/patience.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include "app/database/sqlite_handle.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace tl {
namespace {

using test::runTask;

LibrarySettingsCompanion setting(const QString& key, const QString& value) {
    return LibrarySettingsCompanion::insert({.key = key, .value = value});
}

class Worker : public ::testing::Test {
protected:
    Worker() {
        QDir().mkpath(dir.filePath(QStringLiteral(".tessaline")));
        database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
        spy = std::make_unique<QSignalSpy>(database.get(), &Database::tablesChanged);
    }
    ~Worker() override {
        if (database && !database->isClosed()) runTask(database->close());
    }

    QStringList keys() {
        return runTask(database->read([](DatabaseConnection& connection) {
            QStringList keys;
            for (const LibrarySetting& row : connection.select<LibrarySettingsTable>(QStringLiteral("ORDER BY rowid")))
                keys << row.key;
            return keys;
        }));
    }
    // Table names of every notification so far, one sorted list per notification.
    QList<QStringList> notifications() const {
        QList<QStringList> all;
        for (const QList<QVariant>& arguments : *spy) {
            QStringList tables = arguments.at(0).value<QSet<QString>>().values();
            tables.sort();
            all << tables;
        }
        return all;
    }

    test::TempDir dir;
    std::shared_ptr<LibraryDatabase> database;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(Worker, JobsRunOneAtATimeInTheOrderIssued) {
    std::vector<QCoro::Task<void>> writes;
    QStringList expected;
    for (int i = 0; i < 50; ++i) {
        const QString key = QStringLiteral("k%1").arg(i);
        expected << key;
        writes.push_back(
            database->write([key](DatabaseConnection& connection) { connection.insert(setting(key, key)); }));
    }
    // Issued after the writes, the read sees all of them.
    auto count =
        database->read([](DatabaseConnection& connection) { return connection.select<LibrarySettingsTable>().size(); });
    EXPECT_EQ(runTask(std::move(count)), 50);
    for (auto& write : writes) runTask(std::move(write));
    EXPECT_EQ(keys(), expected);
}

TEST_F(Worker, TransactionsCommitTogetherAndNestedOnesJoin) {
    runTask(database->transaction([](DatabaseConnection& connection) {
        connection.insert(setting(QStringLiteral("a"), QStringLiteral("1")));
        connection.transaction([&] { connection.insert(setting(QStringLiteral("b"), QStringLiteral("2"))); });
    }));
    EXPECT_EQ(keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // A failure after an inner transaction rolls the inner writes back as well.
    EXPECT_THROW(
        runTask(database->transaction([](DatabaseConnection& connection) {
            connection.insert(setting(QStringLiteral("c"), QStringLiteral("3")));
            connection.transaction([&] { connection.insert(setting(QStringLiteral("d"), QStringLiteral("4"))); });
            connection.insert(setting(QStringLiteral("a"), QStringLiteral("again")));  // key clash
        })),
        SqliteError);
    EXPECT_EQ(keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // A transaction job's result comes back; the connection is free again afterwards.
    EXPECT_EQ(runTask(database->transaction([](DatabaseConnection& connection) { return connection.inTransaction(); })),
              true);
    EXPECT_FALSE(runTask(database->read([](DatabaseConnection& connection) { return connection.inTransaction(); })));
}

TEST_F(Worker, CommittedChangesAreAnnouncedOncePerJob) {
    runTask(database->write([](DatabaseConnection& connection) {
        connection.insert(setting(QStringLiteral("a"), QStringLiteral("1")));
        connection.insert(setting(QStringLiteral("b"), QStringLiteral("1")));
        connection.insert(
            DeviceFoldersCompanion::insert({.deviceId = QStringLiteral("p"), .folder = QStringLiteral("P")}));
    }));
    // Announced before the job's caller goes on.
    EXPECT_EQ(notifications(),
              (QList<QStringList>{{QStringLiteral("device_folders"), QStringLiteral("library_settings")}}));

    // A write that changes no row announces nothing; a DELETE without WHERE is announced.
    runTask(database->write([](DatabaseConnection& connection) {
        connection.execute(QStringLiteral("DELETE FROM library_settings WHERE 0"));
    }));
    runTask(database->write([](DatabaseConnection& connection) { connection.deleteWhere<LibrarySettingsTable>(); }));
    EXPECT_EQ(notifications().size(), 2);
    EXPECT_EQ(notifications().last(), QStringList{QStringLiteral("library_settings")});

    // A rolled-back transaction announces nothing; a failing write job announces what it committed.
    EXPECT_ANY_THROW(runTask(database->transaction([](DatabaseConnection& connection) {
        connection.insert(setting(QStringLiteral("x"), QStringLiteral("1")));
        throw std::runtime_error("stop");
    })));
    EXPECT_EQ(notifications().size(), 2);
    EXPECT_ANY_THROW(runTask(database->write([](DatabaseConnection& connection) {
        connection.insert(setting(QStringLiteral("y"), QStringLiteral("1")));
        connection.insert(
            DeviceFoldersCompanion::insert({.deviceId = QStringLiteral("q"), .folder = QStringLiteral("P")}));
    })));
    EXPECT_EQ(notifications().size(), 3);
    EXPECT_EQ(notifications().last(), QStringList{QStringLiteral("library_settings")});
    EXPECT_EQ(keys(), QStringList{QStringLiteral("y")});
}

TEST_F(Worker, ReadJobsCannotWrite) {
    runTask(database->write(
        [](DatabaseConnection& connection) { connection.insert(setting(QStringLiteral("a"), QStringLiteral("1"))); }));
    EXPECT_THROW(
        runTask(database->read([](DatabaseConnection& connection) { connection.deleteWhere<LibrarySettingsTable>(); })),
        std::logic_error);
    EXPECT_THROW(runTask(database->read([](DatabaseConnection& connection) { connection.transaction([] {}); })),
                 std::logic_error);
    EXPECT_EQ(keys(), QStringList{QStringLiteral("a")});
}

TEST_F(Worker, JobsIssuedBeforeCloseStillRunLaterOnesFail) {
    auto write = database->write(
        [](DatabaseConnection& connection) { connection.insert(setting(QStringLiteral("a"), QStringLiteral("1"))); });
    auto closing = database->close();
    EXPECT_TRUE(database->isClosed());
    runTask(std::move(write));
    runTask(std::move(closing));
    EXPECT_THROW(runTask(database->read(
                     [](DatabaseConnection& connection) { return connection.select<LibrarySettingsTable>(); })),
                 DatabaseClosedError);
    runTask(database->close());  // closing again is the same close
    EXPECT_EQ(
        test::rawTexts(LibraryDatabase::databaseFile(dir.path()), QStringLiteral("SELECT key FROM library_settings")),
        QStringList{QStringLiteral("a")});
}

TEST_F(Worker, OpeningChecksOfANewLibrary) {
    runTask(probeLibraryWritable(*database));
    EXPECT_FALSE(runTask(libraryHasLayout(*database)));
    EXPECT_TRUE(runTask(libraryIsEmpty(*database)));
    runTask(database->write([](DatabaseConnection& connection) {
        connection.insert(setting(QStringLiteral("layout"), QStringLiteral("day")));
        connection.insert(
            DeviceFoldersCompanion::insert({.deviceId = QStringLiteral("p"), .folder = QStringLiteral("P")}));
        connection.insert(
            DeviceFoldersCompanion::insert({.deviceId = QStringLiteral("q"), .folder = QStringLiteral("Q")}));
    }));
    EXPECT_TRUE(runTask(libraryHasLayout(*database)));
    EXPECT_FALSE(runTask(libraryIsEmpty(*database)));
}

// Opened once by any thread; waiting on it blocks until then.
class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Opens the gate when the last copy of the closure that holds it is dropped.
struct OpenOnDrop {
    Gate* gate;
    ~OpenOnDrop() { gate->open(); }
};

TEST_F(Worker, DestroyingAnOpenDatabaseFinishesTheJobInFlightAndFailsTheQueuedOnes) {
    Gate started;
    Gate release;
    std::atomic<bool> inFlightDone = false;
    auto inFlight = database->write([&](DatabaseConnection& connection) {
        started.open();
        release.wait();
        connection.insert(setting(QStringLiteral("in flight"), QStringLiteral("1")));
        inFlightDone = true;
        return 1;
    });
    started.wait();

    // The job in flight goes on once the queued jobs have been dropped, which only the destruction does.
    std::atomic<int> queuedRuns = 0;
    auto dropped = std::make_shared<OpenOnDrop>(&release);
    std::vector<QCoro::Task<int>> queued;
    for (int i = 0; i < 3; ++i)
        queued.push_back(database->write([i, dropped, &queuedRuns](DatabaseConnection& connection) {
            ++queuedRuns;
            connection.insert(setting(QStringLiteral("queued %1").arg(i), QStringLiteral("1")));
            return i;
        }));
    dropped.reset();

    spy.reset();
    database.reset();
    EXPECT_TRUE(inFlightDone) << "the destructor returned with a job still running";
    release.open();  // lets a worker that was left running end, so that a failure here does not hang

    EXPECT_EQ(runTask(std::move(inFlight)), 1);
    for (auto& task : queued) EXPECT_THROW(runTask(std::move(task)), DatabaseClosedError);
    EXPECT_EQ(queuedRuns, 0);
    EXPECT_EQ(
        test::rawTexts(LibraryDatabase::databaseFile(dir.path()), QStringLiteral("SELECT key FROM library_settings")),
        QStringList{QStringLiteral("in flight")});
}

// Makes the default file system of SQLite report each sleep of a busy handler, which is a connection
// waiting for a lock that another one holds: connections opened while it is installed open `sleeping`.
class SleepWatch {
public:
    SleepWatch() : real_(sqlite3_vfs_find(nullptr)), watch_(*real_) {
        watch_.zName = "sleep-watch";
        watch_.pNext = nullptr;
        watch_.xSleep = [](sqlite3_vfs*, int micros) {
            if (Gate* gate = sleeping.load()) gate->open();
            return realVfs->xSleep(realVfs, micros);
        };
        realVfs = real_;
        sqlite3_vfs_register(&watch_, 1);
    }
    ~SleepWatch() {
        sqlite3_vfs_unregister(&watch_);
        sqlite3_vfs_register(real_, 1);
        sleeping = nullptr;
    }
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

    static inline std::atomic<Gate*> sleeping = nullptr;

private:
    static inline sqlite3_vfs* realVfs = nullptr;
    sqlite3_vfs* real_;
    sqlite3_vfs watch_;
};

TEST_F(Worker, WritesWaitForALockThatAnotherConnectionHolds) {
    const SleepWatch watch;  // before the worker's connection opens the file
    runTask(probeLibraryWritable(*database));
    const QByteArray file = QFile::encodeName(LibraryDatabase::databaseFile(dir.path()));

    struct Case {
        const char* holderSql;  // what the other connection holds the lock with
        JobKind kind;
    };
    const Case cases[] = {
        {"BEGIN IMMEDIATE", JobKind::write},
        {"BEGIN IMMEDIATE", JobKind::transaction},
        // A reader keeps the commit from taking the exclusive lock.
        {"BEGIN; SELECT COUNT(*) FROM library_settings", JobKind::transaction},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Gate locked;
        Gate waiting;
        SleepWatch::sleeping = &waiting;
        std::thread holder([&] {
            sqlite3* other = nullptr;
            sqlite3_open_v2(file.constData(), &other, SQLITE_OPEN_READWRITE, nullptr);
            const int rc = sqlite3_exec(other, cases[i].holderSql, nullptr, nullptr, nullptr);
            locked.open();
            // Released once the worker waits for it (or, should it not wait, has given up).
            waiting.wait();
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            EXPECT_EQ(rc, SQLITE_OK);
        });
        locked.wait();
        const QString key = QStringLiteral("k%1").arg(i);
        const auto insert = [key](DatabaseConnection& connection) { connection.insert(setting(key, key)); };
        EXPECT_NO_THROW(
            runTask(cases[i].kind == JobKind::write ? database->write(insert) : database->transaction(insert)));
        waiting.open();
        holder.join();
        EXPECT_TRUE(keys().contains(key));
    }
}

class Registry : public ::testing::Test {
protected:
    Registry() { OpenDatabases::takeAll(); }
    ~Registry() override { OpenDatabases::takeAll(); }

    std::shared_ptr<LibraryDatabase> makeDatabase(const QString& name) {
        auto database = std::make_shared<LibraryDatabase>(dir.filePath(name));
        OpenDatabases::registerDatabase(database.get());
        return database;
    }
    test::TempDir dir;
};

TEST_F(Registry, CloseDatabaseRemovesItBeforeQuit) {
    const auto first = makeDatabase(QStringLiteral("one.db"));
    const auto second = makeDatabase(QStringLiteral("two.db"));
    OpenDatabases::registerDatabase(first.get());
    EXPECT_EQ(OpenDatabases::databases(), (QList<Database*>{first.get(), second.get()}));

    runTask(closeDatabase(*first));
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(OpenDatabases::databases(), QList<Database*>{second.get()});

    test::LogCapture log;
    runTask(closeOpenDatabases());
    EXPECT_TRUE(second->isClosed());
    EXPECT_TRUE(OpenDatabases::databases().isEmpty());
    // Quitting with nothing open logs nothing.
    runTask(closeOpenDatabases());
    EXPECT_TRUE(log.records().isEmpty());
}

TEST_F(Registry, QuitGivesUpOnAHangingCloseWithOneWarning) {
    const auto hanging = makeDatabase(QStringLiteral("hanging.db"));
    const auto healthy = makeDatabase(QStringLiteral("healthy.db"));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    auto blocked = hanging->write([released, &started](DatabaseConnection&) {
        started.set_value();
        released.wait();
    });
    started.get_future().wait();

    test::LogCapture log;
    const auto time = std::make_shared<test::ManualTime>();
    QCoro::Task<void> closing = closeOpenDatabases(std::chrono::milliseconds(1500), time);
    EXPECT_TRUE(OpenDatabases::databases().isEmpty());
    // The healthy database closes within the limit and lets its timer go; then the limit passes.
    ASSERT_TRUE(
        test::processEventsUntil([&] { return healthy->startClose().isFinished() && time->pendingCount() == 1; }));
    time->advance(std::chrono::milliseconds(1500));
    runTask(std::move(closing));
    EXPECT_FALSE(hanging->startClose().isFinished());
    const auto warnings = log.matching(QStringLiteral("app"), QStringLiteral("database close on quit failed"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].level, LogLevel::warning);
    EXPECT_TRUE(test::dataValue(warnings[0], QStringLiteral("error")).contains(QStringLiteral("1500 ms")));
    EXPECT_EQ(log.records().size(), 1);

    release.set_value();
    runTask(std::move(blocked));
    runTask(hanging->close());
}

#ifndef QT_NO_DEBUG
// The parts bound to one thread stop the program, naming themselves, when another thread uses them: a connection
// outside its own thread, the registry outside the main loop, and a database whose last hold a job lets go on the
// database's own worker (which could never join itself).
TEST_F(Worker, ThreadBoundPartsStopTheProgramWhenUsedOnAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"a connection used on another thread",
         [&] {
             const std::unique_ptr<DatabaseConnection> connection = test::openLibraryConnection(dir.path());
             std::thread([&] { connection->execute(QStringLiteral("SELECT 1")); }).join();
         },
         "DatabaseConnection::run\\(.* ran on thread .*, but DatabaseConnection at 0x[0-9a-f]+ belongs to the main "
         "thread"},
        {"the registry used off the main loop",
         [&] { std::thread([&] { OpenDatabases::registerDatabase(database.get()); }).join(); },
         "OpenDatabases::registerDatabase\\(.* ran on thread .*, but it belongs to the main thread"},
        {"the last hold let go on the database's worker",
         [&] {
             std::promise<void> release;
             auto job = database->read([hold = database, released = release.get_future().share()](DatabaseConnection&) {
                 released.wait();
             });
             database.reset();
             release.set_value();
             // The program stops on the worker; should it not, the wait ends and the statement returns.
             std::promise<void>().get_future().wait_for(std::chrono::milliseconds(test::kPatienceMs));
         },
         "Database::~Database\\(\\) ran on thread \"database\" .*, but tl::Database at 0x[0-9a-f]+ belongs to the main "
         "thread"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_DEATH(test.call(), test.message);
    }
}
#endif

}  // namespace
}  // namespace tl
