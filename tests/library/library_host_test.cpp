/*
 * Drives a LibraryHost through opening, losing, retrying and replacing a library, with real files
 * and databases but a clock that the tests move by hand. The hooks take the place of the
 * background passes and record their names in calls, so a test can check what ran and in which
 * order. Timers depend on that clock, while tasks, file events and queued calls need the event
 * loop, which is why some waits drive both. The host lives in a binding and has to be gone before
 * the app database closes.
 */
#include "app/library/library_host.h"

#include "app/core/log_file_sink.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/open_databases.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_settings.h"
#include "app/library_layout/library_folder.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/print_qstring.h"
#include "tests/library/host_test_support.h"
#include "tests/library/watch_queue_overflow.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace tl {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Complete as soon as it is called, since a QCoro task starts at once and this one awaits nothing.
// It lets the recording hooks be plain lambdas.
QCoro::Task<void> noStep() { co_return; }

// Resumes the awaiting coroutine from the event loop's next turn, without a timer.
QCoro::Task<void> nextTurn() {
    // QPromise cannot be copied, so the queued lambda shares it through a pointer and keeps it
    // alive until the call has run.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [promise] { promise->finish(); }, Qt::QueuedConnection);
    const QFuture<void> turned = promise->future();
    co_await turned;
}

class LibraryHostTest : public ::testing::Test {
protected:
    LibraryHostTest() {
        // Clears the saved folder and grant, so that a test starts without a library unless it
        // saves one itself.
        runTask(deleteSetting(*app, QStringLiteral("library_path")));
        runTask(deleteSetting(*app, QStringLiteral("library_bookmark")));
        // The log sink is shared by the whole process. Remembering the count lets libraryLog skip
        // the records of earlier tests.
        logStart = runTask(LogFileSink::instance().readRecords()).size();
        // suggested, like picked below, is read when the host asks and not when the fixture is
        // built, so a test can set it later. The captures live in the lambda object, which
        // therefore has to outlast the running coroutine.
        platform.defaultFolder = [this]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(suggested);
        };
        platform.pickFolder = [this]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(picked);
        };
        options.presencePeriod = 10ms;
        options.time = time;
        // Makes a hook that notes its name and ends at once. Only the pointer is captured, which
        // works because the names passed below are string literals.
        const auto record = [this](const char* name) {
            return [this, name](std::shared_ptr<LibrarySession>) {
                calls << QString::fromUtf8(name);
                return noStep();
            };
        };
        hooks.expireTrash = record("expireTrash");
        hooks.recoverMotionPhotos = record("recoverMotionPhotos");
        hooks.recoverPendingMoves = record("recoverPendingMoves");
        hooks.sweepIncoming = record("sweepIncoming");
        hooks.syncAppLock = record("syncAppLock");
        // Only a weak reference is kept: a shared one would hold the session alive after stop, and
        // the test that expects it to expire would fail.
        hooks.loadPrivateSpace = [this](std::shared_ptr<LibrarySession> session) {
            calls << QStringLiteral("loadPrivateSpace");
            privateSession = session;
            return noStep();
        };
        hooks.detachLibrary = [this] {
            calls << QStringLiteral("detachLibrary");
            return noStep();
        };
        // One entry per pass: plain "reconcile" for a full pass, otherwise the scopes joined by
        // commas, so n scopes show as n - 1 commas. passTimes gets the clock reading of the same
        // pass.
        hooks.reconcile = [this](std::shared_ptr<LibrarySession>, std::optional<QStringList> scopes) {
            calls << (scopes ? QStringLiteral("reconcile ") + scopes->join(QLatin1Char(','))
                             : QStringLiteral("reconcile"));
            passTimes << time->now();
            return noStep();
        };
        hooks.splitMotionPhotos = [this](std::shared_ptr<LibrarySession> session) {
            calls << QStringLiteral("splitMotionPhotos");
            splitSessions << session;
            return noStep();
        };
    }

    // Stops the host before closing the app database it was given. If the test has already called
    // stop, the binding is empty and the second stop does nothing.
    ~LibraryHostTest() override {
        stop();
        runTask(app->close());
    }

    // The factory hands platform, hooks and options to the host's constructor, so a test that
    // changes them does so before this call. host is a QPointer and turns null when the host is
    // deleted, which is what stop waits for.
    LibraryHost& start() {
        binding = std::make_unique<ViewModelBinding>(nullptr);
        host = binding->read(
            LibraryHost::spec([this] { return std::make_unique<LibraryHost>(app, platform, hooks, options); }));
        return *host;
    }

    // Disposes the host and waits until it is deleted and its library database closed.
    void stop() { EXPECT_TRUE(test::disposeHost(binding, host)); }

    // The path is saved before the host exists because restoreFolder takes it from the settings.
    // The folder itself may be missing; the host then ends up offline. The returned reference is
    // valid until stop.
    LibraryHost& startWith(const QString& folder) {
        runTask(writeSetting(*app, QStringLiteral("library_path"), folder));
        LibraryHost& started = start();
        runTask(started.restoreFolder());
        return started;
    }

    QString library() const { return dir.filePath(QStringLiteral("Library")); }
    QString index() const { return LibraryDatabase::databaseFile(library()); }

    // Moves time on by presence periods until the host shows the status.
    bool waitFor(LibraryStatus status) {
        // The clock moves only after a look that failed, so the host is not carried past the
        // wanted status. Between looks the event loop runs the work that a presence check has
        // started.
        return test::processEventsUntil([&] {
            if (host && host->status() == status) return true;
            time->advance(options.presencePeriod);
            return false;
        });
    }

    // The messages of the "library" records logged since the test began.
    QStringList libraryLog() {
        QStringList messages;
        const QList<LogRecord> records = runTask(LogFileSink::instance().readRecords());
        for (qsizetype i = logStart; i < records.size(); ++i)
            if (records[i].component == QLatin1String("library")) messages << records[i].message;
        return messages;
    }

    // Writes through the open store's own database, and the tests rely on the host noticing such
    // changes. It needs an open library, since store() is null without one.
    void execute(const QString& sql) {
        runTask(host->store()->database().write([sql](DatabaseConnection& connection) { connection.execute(sql); }));
    }

    // Declared first and so destroyed last: the folder outlives the members below, which may still
    // have files open in it.
    test::TempDir dir;
    std::shared_ptr<AppDatabase> app = AppDatabase::create();
    qsizetype logStart = 0;
    std::shared_ptr<test::ManualTime> time =
        std::make_shared<test::ManualTime>(DateTime::fromLocal(2024, 3, 9, 14, 0, 0));
    std::optional<QString> suggested;
    std::optional<QString> picked;
    LibraryPlatform platform;
    LibraryHostHooks hooks;
    LibraryHostOptions options;
    QStringList calls;
    QList<DateTime> passTimes;
    QList<std::weak_ptr<LibrarySession>> splitSessions;
    std::weak_ptr<LibrarySession> privateSession;
    std::unique_ptr<ViewModelBinding> binding;
    QPointer<LibraryHost> host;
};

TEST_F(LibraryHostTest, FirstStartWithoutAFolderProposesOne) {
    suggested = dir.filePath(QStringLiteral("Pictures/brindel_glimmer_hold"));
    LibraryHost& h = start();
    EXPECT_EQ(h.status(), LibraryStatus::loading);
    runTask(h.restoreFolder());
    // Until the proposal is taken it is only shown: no presence timer runs and no store is open.
    EXPECT_EQ(h.status(), LibraryStatus::unconfigured);
    EXPECT_EQ(h.suggestedFolder(), suggested);
    EXPECT_FALSE(h.hasPresenceTimer());
    EXPECT_EQ(h.store(), nullptr);

    // Taking the proposal creates the folder and opens it with the chosen layout.
    runTask(h.useDefaultFolder(LibraryLayout::byMonth));
    EXPECT_EQ(h.status(), LibraryStatus::ready);
    EXPECT_TRUE(QFileInfo(*suggested + QStringLiteral("/README.txt")).isFile());
    EXPECT_EQ(h.layout(), LibraryLayout::byMonth);
    EXPECT_EQ(runTask(readSetting(*app, QStringLiteral("library_path"))), suggested);
    EXPECT_EQ(libraryLog(),
              (QStringList{QStringLiteral("unconfigured"), QStringLiteral("default folder taken"),
                           QStringLiteral("index created"), QStringLiteral("layout set"), QStringLiteral("ready")}));
}

TEST_F(LibraryHostTest, OpeningRunsEveryStepInOrder) {
    QDir().mkpath(library());
    // The folder exists without an index, so this open creates the index and the README and sets
    // the default layout.
    LibraryHost& h = startWith(library());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    EXPECT_TRUE(h.hasPresenceTimer());
    EXPECT_EQ(h.folderPath(), library());
    EXPECT_EQ(QFile(library() + QStringLiteral("/README.txt")).size(), libraryReadmeText().size());
    EXPECT_TRUE(libraryDbExists(library()));
    EXPECT_EQ(h.layout(), LibraryLayout::albums);
    // restoreFolder may return while the passes after the opening are still running, so the order
    // is compared once the last hook has been recorded.
    ASSERT_TRUE(test::processEventsUntil([&] { return calls.contains(QStringLiteral("splitMotionPhotos")); }));
    // detachLibrary comes first although no library was open: opening starts by letting go of
    // whatever was there. The recovery hooks run before the reconcile pass, and splitting follows
    // it.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("detachLibrary"), QStringLiteral("expireTrash"),
                                  QStringLiteral("recoverMotionPhotos"), QStringLiteral("recoverPendingMoves"),
                                  QStringLiteral("sweepIncoming"), QStringLiteral("syncAppLock"),
                                  QStringLiteral("loadPrivateSpace"), QStringLiteral("reconcile"),
                                  QStringLiteral("splitMotionPhotos")}));
    EXPECT_EQ(libraryLog(),
              (QStringList{QStringLiteral("index created"), QStringLiteral("layout set"), QStringLiteral("ready")}));

    // The split pass and the private space get the library's session, open until the library goes; the private
    // space's passes run under its gate.
    ASSERT_EQ(splitSessions.size(), 1);
    ASSERT_EQ(splitSessions[0].lock(), h.session());
    ASSERT_EQ(privateSession.lock(), h.session());
    EXPECT_TRUE(h.session()->isOpen());
    bool ran = false;
    EXPECT_TRUE(runTask(h.session()->runExclusive([&ran]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    })));
    EXPECT_TRUE(ran);

    // Totals follow the index; changes of origins and pending pushes reload them.
    execute(QStringLiteral(
        "INSERT INTO library_resources (device_id, asset_id, kind, modified_at, taken_at, media_type, path, size, "
        "sha256, committed_at) VALUES ('phone', 'a', 'photo', 0, 0, 'photo', 'P/a.JPG', 42, 'aa', 0)"));
    execute(
        QStringLiteral("INSERT INTO pending_pushes (device_id, item_device_id, item_asset_id, created_at) VALUES "
                       "('p2', 'phone', 'a', 0)"));
    // The pending push is written last, so once its count shows, the totals from the earlier
    // insert are expected to be there too.
    ASSERT_TRUE(test::processEventsUntil([&] { return h.pendingPushesByPhone().value(QStringLiteral("p2")) == 1; }));
    EXPECT_EQ(h.totals(), (LibraryTotals{.files = 1, .bytes = 42, .assets = 1}));
    EXPECT_EQ(h.totalsByPhone().value(QStringLiteral("phone")).files, 1);

    // A second open of the same library keeps its README and layout and reports no new layout.
    runTask(h.changeLayout(LibraryLayout::byDay));
    // Weak, so that the test does not keep the session alive itself. After stop the reference h
    // dangles, and the second open uses a new one.
    const std::weak_ptr<LibrarySession> first = h.session();
    stop();
    EXPECT_TRUE(first.expired());
    LibraryHost& again = start();
    runTask(again.restoreFolder());
    EXPECT_EQ(again.layout(), LibraryLayout::byDay);
    EXPECT_EQ(again.totals().files, 1);
}

TEST_F(LibraryHostTest, LayoutIsChosenOnlyForALibraryWithoutOne) {
    struct Case {
        const char* what;
        std::optional<LibraryLayout> chosen;
        const char* setup;
        LibraryLayout expected;
    };
    // The chosen layout counts only for a library without signs of an earlier one. With nothing
    // chosen such a library gets albums. A row in device_folders gives byDate in spite of the
    // choice byMonth, and so does a stored value that is no known key. The key for byMonth is
    // "month", not the enumerator's name.
    const Case cases[] = {
        {"new library, chosen layout", LibraryLayout::byMonth, "", LibraryLayout::byMonth},
        {"new library, nothing chosen", std::nullopt, "", LibraryLayout::albums},
        {"phone folders", LibraryLayout::byMonth, "INSERT INTO device_folders VALUES ('p', 'Pixel')",
         LibraryLayout::byDate},
        {"stored key", LibraryLayout::albums, "INSERT INTO library_settings VALUES ('layout', 'month')",
         LibraryLayout::byMonth},
        {"value name is no key", LibraryLayout::albums, "INSERT INTO library_settings VALUES ('layout', 'byMonth')",
         LibraryLayout::byDate},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, L1 to L5, because an open leaves its layout behind in the
        // index.
        const QString folder = dir.filePath(QStringLiteral("L%1").arg(++n));
        QDir().mkpath(folder + QStringLiteral("/.tessaline"));
        // An empty setup leaves the folder without an index. Otherwise the row is written first,
        // and the connection goes out of scope before the host opens the same file.
        if (*c.setup) {
            auto connection = test::openLibraryConnection(folder);
            connection->execute(QString::fromUtf8(c.setup));
        }
        picked = folder;
        LibraryHost& h = start();
        EXPECT_TRUE(runTask(h.chooseFolder(c.chosen)));
        EXPECT_EQ(h.status(), LibraryStatus::ready);
        EXPECT_EQ(h.layout(), c.expected);
        stop();
    }
    // Nothing is picked now, as when a folder dialog is cancelled, and chooseFolder answers false.
    picked.reset();
    LibraryHost& h = start();
    EXPECT_FALSE(runTask(h.chooseFolder(LibraryLayout::byDay)));
}

// The index holds the private space's password record: other users of the computer may not read it.
TEST_F(LibraryHostTest, TheIndexAndItsFolderAreOpenToTheirOwnerOnly) {
    const QFileDevice::Permissions groupAndOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QString metadata = QDir(library()).filePath(QStringLiteral(".tessaline"));
    // A bit that survives the mask would give access to someone other than the owner. The last
    // check makes sure that the owner has not been shut out as well.
    const auto expectOwnerOnly = [&] {
        EXPECT_EQ(QFileInfo(metadata).permissions() & groupAndOther, 0);
        EXPECT_EQ(QFileInfo(index()).permissions() & groupAndOther, 0);
        EXPECT_TRUE(QFileInfo(index()).permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    };
    QDir().mkpath(library());
    {
        SCOPED_TRACE("a new library");
        startWith(library());
        ASSERT_EQ(host->status(), LibraryStatus::ready);
        expectOwnerOnly();
        stop();
    }
    {
        SCOPED_TRACE("a library made open to everyone");
        // Qt's permission flags use one hexadecimal digit each for owner, user, group and other.
        // 0x7755 lets the last two read and enter the folder, and 0x6644 below lets them read the
        // file; the next open has to take those bits away.
        ASSERT_TRUE(QFile::setPermissions(metadata, QFileDevice::Permissions(0x7755)));
        ASSERT_TRUE(QFile::setPermissions(index(), QFileDevice::Permissions(0x6644)));
        runTask(start().restoreFolder());
        ASSERT_EQ(host->status(), LibraryStatus::ready);
        expectOwnerOnly();
    }
}

TEST_F(LibraryHostTest, AVanishedIndexTakesTheLibraryOfflineUntilItComesBack) {
    QDir().mkpath(library());
    LibraryHost& h = startWith(library());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    // Weak, so that the store can expire: going offline has to release the database and not just
    // hide it from store().
    const std::weak_ptr<LibraryStore> opened = h.store();
    // Only the index is moved and the folder stays, so it is the index file that decides whether
    // the library is present.
    ASSERT_TRUE(QFile::rename(index(), index() + QStringLiteral(".away")));
    ASSERT_TRUE(waitFor(LibraryStatus::offline));
    EXPECT_EQ(h.store(), nullptr);
    EXPECT_TRUE(test::processEventsUntil([&] { return opened.expired(); }));
    runTask(h.changeLayout(LibraryLayout::byDay));  // nothing while offline
    EXPECT_EQ(h.layout(), LibraryLayout::albums);

    ASSERT_TRUE(QFile::rename(index() + QStringLiteral(".away"), index()));
    ASSERT_TRUE(waitFor(LibraryStatus::ready));
    ASSERT_NE(h.store(), nullptr);
    // Read from the store and not from the host: the change asked for while offline was not kept
    // for later either.
    EXPECT_EQ(runTask(h.store()->settings().readLayout()), LibraryLayout::albums);
    EXPECT_EQ(libraryLog(), (QStringList{QStringLiteral("index created"), QStringLiteral("layout set"),
                                         QStringLiteral("ready"), QStringLiteral("offline"), QStringLiteral("ready")}));
}

TEST_F(LibraryHostTest, AMissingFolderIsOfflineAndOpensWhenItsIndexAppears) {
    // The folder is saved but was not created. That counts as offline, not as unconfigured or
    // failed, and the presence check keeps looking for it.
    LibraryHost& h = startWith(library());
    EXPECT_EQ(h.status(), LibraryStatus::offline);
    // The folder alone is not a library yet.
    QDir().mkpath(library());
    // An open begins with detachLibrary, so an unchanged count after five checks shows that none
    // was tried. At the start an existing folder without an index is given one, as in
    // OpeningRunsEveryStepInOrder; a library that is offline waits for the index itself.
    const int before = calls.count(QStringLiteral("detachLibrary"));
    for (int check = 0; check < 5; ++check) {
        time->advance(options.presencePeriod);
        // The check reads the saved grant first; a read queued after it ends after it.
        runTask(readSetting(*app, QStringLiteral("library_bookmark")));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(h.status(), LibraryStatus::offline);
    EXPECT_EQ(calls.count(QStringLiteral("detachLibrary")), before);

    QDir().mkpath(library() + QStringLiteral("/.tessaline"));
    // The returned connection is dropped at once, so nothing but the index on disk is left for the
    // host to find.
    test::openLibraryConnection(library());
    ASSERT_TRUE(waitFor(LibraryStatus::ready));
    EXPECT_TRUE(QFileInfo(library() + QStringLiteral("/README.txt")).isFile());
}

TEST_F(LibraryHostTest, AReadOnlyIndexFailsTheOpenAsReadOnly) {
    QDir().mkpath(library());
    // The first open creates the index while it can still be written. The host is then stopped, so
    // the next one has to open the file afresh under the flag.
    startWith(library());
    ASSERT_EQ(host->status(), LibraryStatus::ready);
    stop();
    // The process may run as root, for which file modes do not stop a write; the immutable flag does, and
    // SQLite then opens the file read-only and reports SQLITE_READONLY at the first write.
    test::ImmutableFile immutable(index());
    if (!immutable.active()) GTEST_SKIP() << "the immutable flag needs root and a file system that has it";
    LibraryHost& h = start();
    runTask(h.restoreFolder());
    EXPECT_EQ(h.status(), LibraryStatus::failed);
    EXPECT_TRUE(h.readOnly());
    ASSERT_TRUE(h.errorText());
    EXPECT_TRUE(h.errorText()->startsWith(QStringLiteral("LibraryReadOnly: "))) << h.errorText()->toStdString();
    EXPECT_EQ(h.store(), nullptr);
    EXPECT_EQ(calls.count(QStringLiteral("detachLibrary")), 3);  // both opens and the failure
    // mid(3) skips the first open's three records: index created, layout set and ready. After the
    // retry mid(5) skips the two records of this failure as well.
    EXPECT_EQ(libraryLog().mid(3), (QStringList{QStringLiteral("open failed"), QStringLiteral("failed")}));

    // Retrying goes through loading and fails the same way; the presence check leaves a failed library be.
    runTask(h.retry());
    EXPECT_EQ(h.status(), LibraryStatus::failed);
    EXPECT_EQ(libraryLog().mid(5),
              (QStringList{QStringLiteral("loading"), QStringLiteral("open failed"), QStringLiteral("failed")}));
}

TEST_F(LibraryHostTest, AFailingOpenNeverClosesTheStoreOfTheNextOne) {
    const QString broken = dir.filePath(QStringLiteral("Broken"));
    QDir().mkpath(broken);
    QDir().mkpath(library());
    // The hook is given a session, so the library in Broken is already open when it throws. Its
    // cleanup is what could hit the other library's store.
    hooks.syncAppLock = [](std::shared_ptr<LibrarySession> session) -> QCoro::Task<void> {
        if (session->root().endsWith(QStringLiteral("Broken"))) throw std::runtime_error("app lock sync failed");
        co_return;
    };
    LibraryHost& h = start();
    picked = broken;
    // QCoro tasks start at the call, so both choices are under way before either is awaited.
    // Changing picked in between gives the first one Broken and the second one library(), provided
    // that chooseFolder asks the picker before it first suspends.
    QCoro::Task<bool> first = h.chooseFolder();
    picked = library();
    QCoro::Task<bool> second = h.chooseFolder();
    // True although this open fails: the result says that a folder was picked, not that it could
    // be opened.
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_TRUE(runTask(std::move(second)));
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    ASSERT_NE(h.store(), nullptr);
    EXPECT_EQ(h.store()->root(), library());
    // A query shows that the database behind the store is still open, which a pointer that is not
    // null would not prove.
    EXPECT_EQ(runTask(h.store()->listings().totals()).files, 0);
}

TEST_F(LibraryHostTest, ABurstOfChangesIsReconciledOnceASecondAfterItsLastChange) {
    QDir().mkpath(library());
    LibraryHost& h = startWith(library());
    ASSERT_TRUE(test::processEventsUntil([&] { return calls.contains(QStringLiteral("splitMotionPhotos")); }));
    // The passes of the opening have been recorded by now, so later entries come from the burst.
    calls.clear();
    const DateTime first = time->now();
    // Twenty changes at 0, 25, up to 475 ms. Each moves the due time to one second after itself,
    // so the pass is due at 475 ms + 1 s = 1.475 s. The two steps below, 999 ms and 1 ms, stop
    // just short of that time and then reach it.
    for (int i = 0; i < 20; ++i) {
        if (i > 0) time->advance(25ms);
        h.scheduleReconcile({QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'))});
    }
    EXPECT_EQ(h.reconcileDueAt(), first.addMicros(475000).addSeconds(1));
    time->advance(999ms);
    EXPECT_TRUE(calls.isEmpty());
    // Nothing new by the due time: the pending scopes go then.
    time->advance(1ms);
    ASSERT_EQ(calls.size(), 1);
    // The twenty scopes f00 to f19 went in a single pass, which makes 19 commas.
    EXPECT_EQ(calls[0].count(QLatin1Char(',')), 19);
    EXPECT_EQ(passTimes.last(), first.addMicros(1475000));
    EXPECT_TRUE(h.pendingScopes().isEmpty());
    EXPECT_EQ(h.reconcileDueAt(), std::nullopt);
}

TEST_F(LibraryHostTest, SteadyChangesAreReconciledFiveSecondsAfterTheFirst) {
    QDir().mkpath(library());
    LibraryHost& h = startWith(library());
    ASSERT_TRUE(test::processEventsUntil([&] { return calls.contains(QStringLiteral("splitMotionPhotos")); }));
    calls.clear();
    passTimes.clear();
    const DateTime first = time->now();
    // Changes at 0, 0.5, up to 10 s come closer together than the one-second delay, so each would
    // put the pass off again. The limit of five seconds after the first change ends the burst
    // instead.
    for (int i = 0; i <= 20; ++i) {
        // The clock jumps to each change, which is seen before any timer due by then fires.
        time->setNow(first.addMicros(i * 500000));
        h.scheduleReconcile({QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'))});
        // Fires the timers that are due without moving the clock any further.
        time->advance(0ms);
    }
    // f10 arrives at 5.0 s and is added before the pass fires, so the pass has eleven scopes. The
    // loop ends at 10 s, half a second before the second pass is due, so there is just one.
    ASSERT_EQ(passTimes.size(), 1);
    EXPECT_EQ(passTimes[0], first.addSeconds(5));
    EXPECT_EQ(calls[0].count(QLatin1Char(',')), 10);  // f00..f10
    // The next burst began at 5.5 s, so its pass is due at 10.5 s.
    EXPECT_EQ(h.reconcileDueAt(), first.addMicros(10500000));
}

TEST_F(LibraryHostTest, TheFolderWatchSchedulesScopesOutsideDotFolders) {
    QDir().mkpath(library() + QStringLiteral("/Pixel"));
    LibraryHost& h = startWith(library());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    const auto write = [this](const QString& name) {
        QFile file(library() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    // The dot paths are written before Pixel/a.jpg, so a wrongly reported one has its chance to
    // show up while the test waits. The exact set at the end proves that none was added.
    QDir().mkpath(library() + QStringLiteral("/.hidden/deep"));
    write(QStringLiteral(".hidden/deep/a.jpg"));
    write(QStringLiteral(".tessaline/x.tmp"));
    write(QStringLiteral("Pixel/.part"));
    write(QStringLiteral("Pixel/a.jpg"));
    ASSERT_TRUE(test::processEventsUntil([&] { return h.pendingScopes().contains(QStringLiteral("Pixel/a.jpg")); }));
    // Waiting for Trips before writing into it gives the host time to watch the new folder. A file
    // made there earlier might be covered by the folder's own scope alone.
    QDir().mkpath(library() + QStringLiteral("/Trips"));
    ASSERT_TRUE(test::processEventsUntil([&] { return h.pendingScopes().contains(QStringLiteral("Trips")); }));
    write(QStringLiteral("Trips/b.mov"));
    ASSERT_TRUE(QFile::rename(library() + QStringLiteral("/Trips/b.mov"), library() + QStringLiteral("/Pixel/b.mov")));
    ASSERT_TRUE(test::processEventsUntil([&] { return h.pendingScopes().contains(QStringLiteral("Pixel/b.mov")); }));
    // Both ends of the move stay pending: Trips/b.mov, which no longer exists, and Pixel/b.mov.
    EXPECT_EQ(h.pendingScopes(), (QSet<QString>{QStringLiteral("Pixel/a.jpg"), QStringLiteral("Trips"),
                                                QStringLiteral("Trips/b.mov"), QStringLiteral("Pixel/b.mov")}));
    // The manual clock has not moved in this test. So no pass has emptied the set, and the due
    // time is one second from now, however long the events took to arrive.
    EXPECT_EQ(h.reconcileDueAt(), time->now().addSeconds(1));
}

// A watch whose events the system dropped stands for the whole library: its next pass is a full one.
TEST_F(LibraryHostTest, DroppedFolderEventsScheduleAPassOverTheWholeLibrary) {
    QDir().mkpath(library() + QStringLiteral("/Pixel"));
    LibraryHost& h = startWith(library());
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    // The empty scope stands for the whole library. If it were pending already, the wait below
    // would prove nothing.
    ASSERT_FALSE(h.pendingScopes().contains(QString()));
    test::overflowWatchQueue(library() + QStringLiteral("/Pixel"));
    ASSERT_TRUE(test::processEventsUntil([&] { return h.pendingScopes().contains(QString()); }));
}

TEST_F(LibraryHostTest, TheGateLetsOneOperationRunAtATime) {
    QDir().mkpath(library());
    LibraryHost& h = startWith(library());
    const std::shared_ptr<LibrarySession> session = h.session();
    int active = 0, most = 0, done = 0;
    // The turn of the event loop between ++active and --active gives another operation the chance
    // to start. If two overlapped, most would rise above 1.
    const auto work = [&]() -> QCoro::Task<void> {
        most = std::max(most, ++active);
        co_await nextTurn();
        --active;
        ++done;
    };
    const auto gated = [&](GateWait wait) -> QCoro::Task<void> {
        // The hold lives in the coroutine's frame, so the gate is left only when work has ended.
        OperationHold hold = co_await h.enterGate(wait);
        co_await work();
    };
    std::vector<QCoro::Task<bool>> exclusive;
    std::vector<QCoro::Task<void>> tasks;
    // Sixteen operations compete for the gate: eight through runExclusive and eight through
    // enterGate, which alternate between the two kinds of wait. They are started before the first
    // is awaited, so they really do queue up.
    for (int i = 0; i < 8; ++i) {
        exclusive.push_back(session->runExclusive(work));
        tasks.push_back(gated(i % 2 ? GateWait::operations : GateWait::operationsAndImport));
    }
    for (QCoro::Task<bool>& task : exclusive) EXPECT_TRUE(runTask(std::move(task)));
    for (QCoro::Task<void>& task : tasks) runTask(std::move(task));
    EXPECT_EQ(done, 16);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(h.runningOperations(), 0);

    // A running import holds back runExclusive but not the reconcile pass's wait.
    LibrarySession::ImportMark import = session->markImport();
    bool ran = false;
    QCoro::Task<bool> held = session->runExclusive([&ran]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    // The returned hold is a temporary and is released at once, so from here on only the import
    // keeps the other operation waiting.
    runTask(h.enterGate(GateWait::operations));
    EXPECT_FALSE(ran);
    import = {};
    // Assigning an empty mark ended the import, and that alone lets the held operation go ahead.
    EXPECT_TRUE(runTask(std::move(held)));
    EXPECT_TRUE(ran);
}

TEST_F(LibraryHostTest, AReconcileDueWhileTheGateIsHeldFollowsWhenItIsLeft) {
    // Without a delay a scheduled pass is due immediately, so advance(0ms) would run it if the
    // gate were free.
    options.reconcileDelay = 0ms;
    QDir().mkpath(library());
    LibraryHost& h = startWith(library());
    ASSERT_TRUE(test::processEventsUntil([&] { return calls.contains(QStringLiteral("splitMotionPhotos")); }));
    calls.clear();
    OperationHold hold = runTask(h.enterGate(GateWait::operations));
    h.scheduleReconcile({QStringLiteral("Pixel")});
    time->advance(0ms);
    EXPECT_TRUE(calls.isEmpty());
    // The pass that could not run has not used up its scope. Once the hold is released, another
    // advance by zero delivers it.
    EXPECT_TRUE(h.pendingScopes().contains(QStringLiteral("Pixel")));
    hold.release();
    time->advance(0ms);
    EXPECT_EQ(calls, QStringList{QStringLiteral("reconcile Pixel")});
}

TEST_F(LibraryHostTest, ASessionLetGoRunsNothingMoreUnderItsGate) {
    QDir().mkpath(library());
    LibraryHost& h = startWith(library());
    const std::shared_ptr<LibrarySession> old = h.session();
    OperationHold hold = runTask(h.enterGate(GateWait::operations));
    bool ran = false;
    // Queues behind the hold taken above, so the session is let go while this operation is still
    // waiting.
    QCoro::Task<bool> waiting = old->runExclusive([&ran]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    // Choosing the folder that is already open still makes a new session and closes the old one,
    // which loses its store. The open goes through although the gate is still held.
    picked = library();
    EXPECT_TRUE(runTask(h.chooseFolder()));
    ASSERT_NE(h.session(), old);
    EXPECT_FALSE(old->isOpen());
    EXPECT_TRUE(old->isClosed());
    EXPECT_EQ(old->store(), nullptr);
    // The answer false comes while the hold is still in place, so the waiter was turned away
    // because its session closed and not because its turn came. Releasing the hold afterwards must
    // not start the work either.
    EXPECT_FALSE(runTask(std::move(waiting)));
    hold.release();
    EXPECT_FALSE(ran);
}

TEST_F(LibraryHostTest, TheHourlyTimerExpiresTrashAndReconcilesTheWholeLibrary) {
    // Shorter than the one-second reconcile delay, so the timer comes round twice before the pass
    // it schedules is due.
    options.expiryPeriod = 100ms;
    QDir().mkpath(library());
    LibraryHost& h = startWith(library());
    ASSERT_TRUE(test::processEventsUntil([&] { return calls.contains(QStringLiteral("splitMotionPhotos")); }));
    // This first expiry belongs to the opening; the timer adds the later ones.
    EXPECT_EQ(calls.count(QStringLiteral("expireTrash")), 1);
    time->advance(options.expiryPeriod);
    EXPECT_EQ(calls.count(QStringLiteral("expireTrash")), 2);
    // The timer does not reconcile directly. It adds the scope for the whole library to the
    // pending ones, and the pass then waits out the usual second.
    EXPECT_TRUE(h.pendingScopes().contains(QString()));
    EXPECT_EQ(h.reconcileDueAt(), time->now().addSeconds(1));
    time->advance(options.expiryPeriod);
    EXPECT_EQ(calls.count(QStringLiteral("expireTrash")), 3);
}

}  // namespace
}  // namespace tl
