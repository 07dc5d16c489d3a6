// The "app-log" view model and the export action of the version footer, with a log in a temporary folder,
// a fixed clock and fake dialogs.
#include "app/diagnostics/app_log_view_model.h"
#include "app/core/diagnostics/log_export.h"
#include "app/diagnostics/log_export_action.h"

#include "tests/core/diagnostics/diagnostics_test_support.h"
#include "tests/support/manual_time.h"
#include "tests/support/temp_dir.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

// The expected name BrindelGlimmerhold-windows-… below comes from these values: the first with its
// space dropped, then the lower-case fourth one, not the capitalised sixth.
const DiagnosticsInfo kInfo{QStringLiteral("Brindel Glimmerhold"),
                            QStringLiteral("1.2.0 (5)"),
                            QStringLiteral("pkg"),
                            QStringLiteral("windows"),
                            QStringLiteral("debian 12 (6.1)"),
                            QStringLiteral("Windows")};
// The time every view model here gets as its clock. The suggested file name shows it to the
// second, as 20261216-043909, so the last argument leaves no trace there.
const DateTime kNow = DateTime::fromUtc(2026, 12, 16, 4, 39, 9, 250000);

// Answers at once with a preset path and notes each name it was offered, so a test can tell both
// what was suggested and how often the user was asked.
class FakeSaveDialog : public SaveDialog {
public:
    // Empty stands for a cancelled dialog, which is how each test starts until it sets a path.
    std::optional<QString> answer;
    QStringList asked;

    QCoro::Task<std::optional<QString>> askSavePath(const QString& suggestedName) override {
        asked << suggestedName;
        // Returned as a copy: the task would move a member out.
        const std::optional<QString> chosen = answer;
        co_return chosen;
    }
};

// Notes a path only when the reveal succeeds, because the failure is thrown before the path is
// added.
class FakeRevealer : public FileRevealer {
public:
    QStringList revealed;
    bool fail = false;

    QCoro::Task<void> revealInExplorer(const QString& path) override {
        // Thrown inside a coroutine, so the call itself returns normally: the exception is kept in
        // the task and comes out where the task is awaited.
        if (fail) throw std::runtime_error("no file manager could be started");
        revealed << path;
        co_return;
    }
};

// Plays the screen that exportLogs works for. Its binding holds the view model, and the other
// fields let a test change the language, take the screen away or read the errors shown.
class FakeFooter : public LogExportScreen {
public:
    // The callback does nothing; tests that care about notifications add their own listener to the
    // view model.
    ViewModelBinding binding{[] {}};
    bool mounted = true;
    std::unique_ptr<AppLocalizations> catalogue = lookupAppLocalizations(Locale::fromTag(u"en"));
    QList<ExportErrorDialog> dialogs;

    // Lets go of the view model while the fixture's sink and folder still exist: both are declared
    // before the footer and so are destroyed after it.
    ~FakeFooter() override { binding.dispose(); }
    ViewModelBinding& viewModelBinding() override { return binding; }
    bool isMounted() const override { return mounted; }
    const AppLocalizations& localizations() const override { return *catalogue; }
    void showExportError(const ExportErrorDialog& dialog) override { dialogs << dialog; }
};

// Reads the process-wide log, not the fixture's temporary one. Other tests in the same program
// write there too, so callers take a count before the action and compare with it afterwards.
int countLogged(const QString& component, const QString& message) {
    int count = 0;
    for (const LogRecord& record : test::runTask(LogFileSink::instance().readRecords()))
        if (record.component == component && record.message == message) ++count;
    return count;
}

// Prepares a log of two files with good and bad lines mixed, and a view model that reads it. Only
// two of the lines are well-formed records, one in each file.
class AppLogExport : public ::testing::Test {
protected:
    AppLogExport() {
        // Only the first line counts: the second is not JSON and the third has no readable time.
        // The data keys are out of order and one value is empty, so the export has to sort them
        // and leave the empty one out.
        dir.write(QStringLiteral("logs/app.1.jsonl"),
                  "{\"t\":\"2026-12-15T10:00:00.000Z\",\"l\":\"warning\",\"c\":\"library\",\"m\":\"scan \\\"slow\\\"\","
                  "\"d\":{\"z\":\"1\",\"empty\":\"\",\"a\":\"line\\nbreak\"}}\n"
                  "not json at all\n"
                  "{\"t\":\"yesterday\",\"m\":\"no time\"}\n");
        // A blank line and a JSON array are skipped. The last line is kept although its level is
        // unknown and its component missing: it is exported as [info] with an empty [].
        dir.write(QStringLiteral("logs/app.jsonl"),
                  "\n[1,2]\n{\"t\":\"2026-12-16T01:02:03.456789Z\",\"l\":\"fatal\",\"m\":\"last\"}\n");
    }

    // A view model of the "app-log" spec that reads the temporary log; `footer` holds it.
    AppLogViewModel* readViewModel(LogFileSink* logSink) {
        // exportLogs gets this same instance through the footer, which is how it comes to use the
        // loader, clock and sink chosen here. Tests of the action therefore call this first, even
        // when they ignore the returned pointer.
        const ViewModelSpec<AppLogViewModel> spec(
            [this, logSink] {
                return std::make_unique<AppLogViewModel>(
                    logSink, [this] { return load(); }, std::make_shared<test::ManualTime>(kNow));
            },
            QStringLiteral("app-log"));
        return footer.binding.read(spec);
    }

    // Counts the attempt before it can wait or fail, so loads includes failed ones. loadFails is
    // looked at only after the gate has opened.
    QCoro::Task<DiagnosticsInfo> load() {
        ++loads;
        if (gate) {
            QFuture<void> opened = gate->future();
            co_await opened;
        }
        if (loadFails) throw std::runtime_error("package information unavailable");
        co_return kInfo;
    }

    // Also creates the "out" folder, so calling it is enough to make the returned path writable.
    QString exportPath(const QString& name = QStringLiteral("out/export.log")) {
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        return dir.filePath(name);
    }

    // Declared before the sink and the footer so that it is destroyed after them; the sink's
    // function asks it for the folder.
    test::TempDir dir;
    LogFileSink sink{[this] { return dir.filePath(QStringLiteral("logs")); }};
    FakeFooter footer;
    FakeSaveDialog saveDialog;
    FakeRevealer revealer;
    int loads = 0;
    // Can be switched between two calls, to let a later load succeed after an earlier one failed.
    bool loadFails = false;
    // While set and not finished, loading the diagnostics waits.
    std::unique_ptr<QPromise<void>> gate;
};

TEST_F(AppLogExport, WritesHeaderCountAndEveryWellFormedRecord) {
    AppLogViewModel* viewModel = readViewModel(&sink);
    EXPECT_EQ(test::runTask(viewModel->suggestedFileName()),
              QStringLiteral("BrindelGlimmerhold-windows-20261216-043909.log"));

    const QString path = exportPath();
    EXPECT_EQ(test::runTask(viewModel->exportTo(path)), path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole file is compared: header, count, a blank line, then the records from oldest to
    // newest. Times are written with three fraction digits and cut, not rounded, so .456789
    // becomes .456. Quotes and line breaks are escaped, which keeps each record on one line.
    EXPECT_EQ(file.readAll(),
              DiagnosticsInfo::header(kInfo, kNow).toUtf8() +
                  "\nrecords=2\n\n"
                  "2026-12-15T10:00:00.000+00:00 [warning] [library] scan \\\"slow\\\" a=\"line\\nbreak\" z=\"1\"\n"
                  "2026-12-16T01:02:03.456+00:00 [info] [] last\n");
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
    // Suggesting the name and exporting both need the diagnostics, and they share one load.
    EXPECT_EQ(loads, 1);
}

TEST_F(AppLogExport, ProcessWideSinkExportHoldsItsOwnRecord) {
    // A null sink makes the view model use the process-wide log, as the next check shows.
    AppLogViewModel viewModel(
        nullptr, [this] { return load(); }, std::make_shared<test::ManualTime>(kNow));
    EXPECT_EQ(&viewModel.source().sink(), &LogFileSink::instance());
    const QString path = test::runTask(viewModel.exportTo(exportPath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 14);
    EXPECT_TRUE(lines[10].startsWith("records="));
    // At least one record must be there, because the export logs itself before it reads the log.
    EXPECT_NE(lines[10], "records=0");
    // The last piece after the split is empty, so the last real line is at size() - 2. The
    // export's own record is the newest one.
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(" [info] [log] export version=\"1.2.0 (5)\""));
}

TEST_F(AppLogExport, BusyWhileWritingAndClearedOnFailure) {
    AppLogViewModel* viewModel = readViewModel(&sink);
    std::vector<bool> seen;
    // Takes the busy state at each notification, so the order of the changes can be compared and
    // not just the final state.
    viewModel->addListener([&] { seen.push_back(viewModel->busy()); });
    test::runTask(viewModel->exportTo(exportPath()));
    // The first notification is the diagnostics arriving while busy.
    EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));

    // A path that cannot be written (a folder stands there): the error goes on and busy is cleared.
    seen.clear();
    const QString folder = exportPath(QStringLiteral("out/a folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_THROW(test::runTask(viewModel->exportTo(folder)), std::runtime_error);
    EXPECT_FALSE(viewModel->busy());
    // One notification fewer than in the first export: the diagnostics are already loaded, which
    // leaves busy being set and busy being cleared.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(AppLogExport, ReplacesTheTargetWholeAndLeavesOtherFilesAlone) {
    // With this mask a file created in the ordinary way would get 0666 & ~022 = 0644. The 0600
    // expected below can therefore only come from the export setting the mode itself.
    test::ScopedUmask umask(022);
    AppLogViewModel* viewModel = readViewModel(&sink);
    // A file named like the target plus ".tmp" belongs to someone else.
    dir.write(QStringLiteral("out/export.log.tmp"), "not the export's");
    const QString fresh = exportPath();
    test::runTask(viewModel->exportTo(fresh));
    EXPECT_EQ(dir.read(QStringLiteral("out/export.log.tmp")), QByteArray("not the export's"));
    EXPECT_TRUE(dir.read(QStringLiteral("out/export.log")).startsWith("Brindel Glimmerhold diagnostics\n"));
    // A new export holds the whole log, so only its owner may read it.
    EXPECT_EQ(test::fileMode(fresh), 0600);

    // An existing file is replaced whole and keeps its mode.
    const QString existing = dir.write(QStringLiteral("out/keep.log"), QByteArray(100000, 'x'));
    // This is 0644, on purpose not the 0600 of a new export, so that a kept mode can be told from
    // a freshly given one.
    ASSERT_TRUE(QFile::setPermissions(
        existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    test::runTask(viewModel->exportTo(existing));
    EXPECT_TRUE(dir.read(QStringLiteral("out/keep.log")).startsWith("Brindel Glimmerhold diagnostics\n"));
    // The old content is far longer than an export of two records. Had the file been overwritten
    // in place without being cut, a long run of x would remain at its end.
    EXPECT_FALSE(dir.read(QStringLiteral("out/keep.log")).contains(QByteArray(50, 'x')));
    EXPECT_EQ(test::fileMode(existing), 0644);
    // Hidden files are listed too, so a temporary file left behind under a dotted name would also
    // be noticed.
    EXPECT_EQ(
        QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList{QStringLiteral("export.log"), QStringLiteral("export.log.tmp"), QStringLiteral("keep.log")}));
}

TEST_F(AppLogExport, FailedWriteLeavesTheTargetAsItWas) {
    AppLogViewModel* viewModel = readViewModel(&sink);
    const QString existing = dir.write(QStringLiteral("out/keep.log"), "the user's earlier file");
    {
        // Lives in its own block so that it is gone before the folder is examined below.
        test::UnwritableFolder out(dir.filePath(QStringLiteral("out")));
        if (!out.isUnwritable()) GTEST_SKIP() << "no way to make a folder unwritable here";
        EXPECT_THROW(test::runTask(viewModel->exportTo(existing)), std::runtime_error);
    }
    // The old text must survive whole, so the export may not empty or shorten the target before it
    // knows that the new content can be put in place.
    EXPECT_EQ(dir.read(QStringLiteral("out/keep.log")), QByteArray("the user's earlier file"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("keep.log")});
}

// Two contents of 1 MiB (1 << 20 bytes), each of a single letter, go to the same path at once.
// Eight rounds give the writes more chances to overlap.
TEST(LogExportWrite, ConcurrentWritesToOnePathEachLeaveAWholeFile) {
    test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("export.log"));
    const QByteArray first(1 << 20, 'a'), second(1 << 20, 'b');
    for (int round = 0; round < 8; ++round) {
        auto writeBoth = [&]() -> QCoro::Task<void> {
            // A QCoro task starts running when it is created, so both writes are under way before
            // the first is awaited. Awaiting each call directly would run them one after the
            // other.
            QCoro::Task<void> one = writeLogExport(path, first);
            QCoro::Task<void> other = writeLogExport(path, second);
            co_await std::move(one);
            co_await std::move(other);
        };
        ASSERT_NO_THROW(test::runTask(writeBoth())) << round;
        const QByteArray written = dir.read(QStringLiteral("export.log"));
        // Either write may come last; what must not happen is a mixture or a shortened file.
        EXPECT_TRUE(written == first || written == second) << round;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("export.log")});
}

TEST_F(AppLogExport, DiagnosticsLoadOnceAndAgainAfterAFailure) {
    loadFails = true;
    AppLogViewModel* viewModel = readViewModel(&sink);
    int notified = 0;
    viewModel->addListener([&notified] { ++notified; });
    EXPECT_THROW(test::runTask(viewModel->diagnostics()), std::runtime_error);
    EXPECT_THROW(test::runTask(viewModel->exportTo(exportPath())), std::runtime_error);
    // One load for each call: a failure is not remembered, so the export tried again instead of
    // repeating the first error.
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(viewModel->versionText(), std::nullopt);
    // The export needs the diagnostics before it touches the target, so a failed load leaves no
    // file.
    EXPECT_FALSE(QFile::exists(exportPath()));

    loadFails = false;
    notified = 0;
    EXPECT_EQ(test::runTask(viewModel->diagnostics()), kInfo);
    EXPECT_EQ(viewModel->versionText(), QStringLiteral("1.2.0 (5)"));
    EXPECT_EQ(notified, 1);
    test::runTask(viewModel->suggestedFileName());
    test::runTask(viewModel->diagnostics());
    // Two failed loads and one good one. The two calls just above use the result that was kept.
    EXPECT_EQ(loads, 3);
}

TEST_F(AppLogExport, ConcurrentCallsShareOneLoad) {
    gate = std::make_unique<QPromise<void>>();
    // From here until finish() the future is unfinished, so load() stays suspended at the gate.
    gate->start();
    AppLogViewModel* viewModel = readViewModel(&sink);
    std::optional<DiagnosticsInfo> first, second;
    // The view model and the result are parameters, not captures: captures live in the lambda
    // object, which is gone at the end of this statement while the coroutine is still waiting.
    // Parameters are kept in the coroutine's own frame.
    runDetached([](AppLogViewModel* vm, std::optional<DiagnosticsInfo>& out) -> QCoro::Task<void> {
        out = co_await vm->diagnostics();
    }(viewModel, first));
    runDetached([](AppLogViewModel* vm, std::optional<DiagnosticsInfo>& out) -> QCoro::Task<void> {
        out = co_await vm->diagnostics();
    }(viewModel, second));
    EXPECT_FALSE(first || second);
    gate->finish();
    ASSERT_TRUE(test::processEventsUntil([&] { return first && second; }));
    EXPECT_EQ(*first, kInfo);
    EXPECT_EQ(*second, kInfo);
    EXPECT_EQ(loads, 1);
}

// Follows the action from end to end: the name offered to the dialog, the file written at the
// answer, and that same path handed to the revealer.
TEST_F(AppLogExport, ExportActionWritesAndRevealsTheChosenFile) {
    readViewModel(&sink);
    saveDialog.answer = exportPath(QStringLiteral("out/chosen.log"));
    test::runTask(exportLogs(&footer, saveDialog, revealer));
    EXPECT_EQ(saveDialog.asked, QStringList{QStringLiteral("BrindelGlimmerhold-windows-20261216-043909.log")});
    EXPECT_EQ(revealer.revealed, QStringList{*saveDialog.answer});
    EXPECT_TRUE(dir.read(QStringLiteral("out/chosen.log")).endsWith(" [info] [] last\n"));
    EXPECT_TRUE(footer.dialogs.isEmpty());
}

// The dialog has no answer set, so the action must stop after asking, before it writes, logs or
// reveals anything.
TEST_F(AppLogExport, CancellingWritesAndLogsNothing) {
    AppLogViewModel* viewModel = readViewModel(&sink);
    const int exportsBefore = countLogged(QStringLiteral("log"), QStringLiteral("export"));
    test::runTask(exportLogs(&footer, saveDialog, revealer));
    EXPECT_EQ(saveDialog.asked.size(), 1);
    EXPECT_FALSE(viewModel->busy());
    // This test never calls exportPath, so the folder does not exist unless the export made it;
    // QDir::isEmpty is true for a missing folder as well.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).isEmpty());
    EXPECT_TRUE(revealer.revealed.isEmpty());
    EXPECT_TRUE(footer.dialogs.isEmpty());
    EXPECT_EQ(countLogged(QStringLiteral("log"), QStringLiteral("export")), exportsBefore);
}

// Makes the reveal fail three times: with English texts, with German texts, and with the footer no
// longer mounted. The log gets a record each time, the footer a dialog only the first two times.
TEST_F(AppLogExport, FailureIsLoggedAndShownWhileTheFooterIsThere) {
    readViewModel(&sink);
    saveDialog.answer = exportPath(QStringLiteral("out/revealed.log"));
    revealer.fail = true;
    const int failuresBefore = countLogged(QStringLiteral("log"), QStringLiteral("export failed"));
    test::runTask(exportLogs(&footer, saveDialog, revealer));
    // The written file stays.
    EXPECT_TRUE(QFile::exists(*saveDialog.answer));
    ASSERT_EQ(footer.dialogs.size(), 1);
    // The title and button label come from the catalogue, while the message is the exception's own
    // text, untranslated.
    EXPECT_EQ(footer.dialogs[0],
              (ExportErrorDialog{QStringLiteral("Couldn't export the log"),
                                 QStringLiteral("no file manager could be started"), QStringLiteral("Close")}));
    // The texts come from the footer's catalogue.
    footer.catalogue = lookupAppLocalizations(Locale::fromTag(u"de"));
    test::runTask(exportLogs(&footer, saveDialog, revealer));
    ASSERT_EQ(footer.dialogs.size(), 2);
    EXPECT_EQ(footer.dialogs[1].title, QStringLiteral("Protokoll konnte nicht exportiert werden"));
    EXPECT_EQ(footer.dialogs[1].closeLabel, QStringLiteral("Schließen"));

    footer.mounted = false;
    test::runTask(exportLogs(&footer, saveDialog, revealer));
    EXPECT_EQ(footer.dialogs.size(), 2);

    QList<LogRecord> failures;
    for (const LogRecord& record : test::loggedWithMessage(QStringLiteral("export failed")))
        if (record.component == QLatin1String("log")) failures << record;
    // Three more than before, though only two dialogs were shown: the unmounted footer stops the
    // dialog, not the record.
    ASSERT_EQ(failures.size(), failuresBefore + 3);
    EXPECT_EQ(failures.back().level, LogLevel::error);
    EXPECT_EQ(test::dataEntry(failures.back(), QStringLiteral("error")),
              QStringLiteral("no file manager could be started"));
    EXPECT_TRUE(test::dataEntry(failures.back(), QStringLiteral("stack")));
}

TEST_F(AppLogExport, SecondExportWhileOneRunsIsIgnored) {
    AppLogViewModel* viewModel = readViewModel(&sink);
    // Loads the diagnostics beforehand so that the export does not wait for them. As the dialog
    // also answers at once, the export is already busy when runDetached returns.
    test::runTask(viewModel->diagnostics());
    saveDialog.answer = exportPath(QStringLiteral("out/first.log"));
    bool firstDone = false;
    runDetached([](LogExportScreen* screen, SaveDialog& dialog, FileRevealer& reveal, bool& done) -> QCoro::Task<void> {
        co_await exportLogs(screen, dialog, reveal);
        done = true;
    }(&footer, saveDialog, revealer, firstDone));
    // The first export now reads the log on a worker thread.
    ASSERT_TRUE(viewModel->busy());
    // Returns without opening the dialog: asked still holds only the first export's entry.
    test::runTask(exportLogs(&footer, saveDialog, revealer));
    EXPECT_EQ(saveDialog.asked.size(), 1);

    // The first export can go on only while events are processed, since its result comes back from
    // another thread.
    ASSERT_TRUE(test::processEventsUntil([&firstDone] { return firstDone; }));
    EXPECT_EQ(revealer.revealed, QStringList{*saveDialog.answer});
    EXPECT_FALSE(viewModel->busy());
}

// A missing version is logged as a warning, not as an error like a failed export, with the
// exception's text under "error".
TEST(VersionUnavailable, LogsAWarningWithTheError) {
    onVersionUnavailable(std::make_exception_ptr(std::runtime_error("no package name")));
    const QList<LogRecord> records = test::loggedWithMessage(QStringLiteral("version unavailable"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].component, QStringLiteral("log"));
    EXPECT_EQ(records[0].level, LogLevel::warning);
    EXPECT_EQ(test::dataEntry(records[0], QStringLiteral("error")), QStringLiteral("no package name"));
}

}  // namespace
}  // namespace tl
