/*
 * Runs imports through a real LibraryHost over a temporary folder and checks four things against
 * each other: the returned report, the files on disk, the rows of the index and the log. A test
 * writes its source files, opens a library in one layout and awaits the import on the test's own
 * event loop. The platform callbacks and reconcile hook read fixture members when they are called,
 * so a test steers timing and failures by setting those members. The later tests hold an import or
 * a pass half way to prove who has to wait for whom.
 */
#include "app/core/crash_point.h"
#include "app/core/fs/file_copy.h"
#include "app/core/log_file_sink.h"
#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/library_tables.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_resources.h"
#include "app/library/library_host.h"
#include "app/library/motion_photo_service.h"
#include "app/library_layout/library_folder.h"
#include "tests/database/store/print_qstring.h"
#include "tests/library/host_test_support.h"
#include "tests/library/motion_fixtures.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace tl {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::runTask;

// A local time with whole seconds, because modification times are compared in seconds. The layouts
// turn it into folders: 2024/2024-03-09 by date and 2024/03 by month.
const DateTime kTakenAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);

// One row of the index cut down to the columns these tests compare, so whole lists can be checked
// with a single equality.
struct FileRow {
    QString path;
    QString kind;
    QString mediaType;
    bool operator==(const FileRow&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print rows when a comparison of lists
// fails, so it has to stay in the namespace of FileRow.
void PrintTo(const FileRow& row, std::ostream* out) {
    *out << row.path.toStdString() << " " << row.kind.toStdString() << " " << row.mediaType.toStdString();
}

// The database, platform, hooks and host one test needs. The callbacks capture this, so the host
// that uses them is disposed of in the destructor, before the members go.
class ImportTest : public ::testing::Test {
protected:
    ImportTest() {
        // The stored path and bookmark are removed before a host exists, so the library comes from
        // pickFolder and not from a remembered location.
        runTask(deleteSetting(*app, u"library_path"_s));
        runTask(deleteSetting(*app, u"library_bookmark"_s));
        // The log sink is one instance for the whole process and may already hold records from
        // earlier tests. log() skips this many.
        logStart = runTask(LogFileSink::instance().readRecords()).size();
        platform.pickFolder = [this]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(library());
        };
        // The path is taken by value so that it stays valid across the wait. The order matters:
        // the test's callback runs first and can change the file, then the hold is awaited, and
        // the date is read last.
        platform.captureDate = [this](QString path) -> QCoro::Task<std::optional<DateTime>> {
            if (beforeCaptureDate) beforeCaptureDate(path);
            // This copy keeps the promise alive while the coroutine is suspended, since the test
            // clears captureHold before it finishes the promise.
            if (const std::shared_ptr<QPromise<void>> hold = captureHold) {
                waitingForCaptureDate = true;
                const QFuture<void> released = hold->future();
                co_await released;
            }
            co_return captureDate;
        };
        // A pass with scopes does nothing here and is not counted. Without scopes it is a full
        // pass, which is counted and can be replaced through reconcileStep.
        hooks.reconcile = [this](std::shared_ptr<LibrarySession>, std::optional<QStringList> scopes) {
            if (scopes) return noStep();
            ++fullPasses;
            return reconcileStep ? reconcileStep() : noStep();
        };
    }

    // The host goes first and the app database is closed after it, so a host that is still
    // shutting down does not meet a closed database.
    ~ImportTest() override {
        EXPECT_TRUE(test::disposeHost(binding, host));
        runTask(app->close());
    }

    static QCoro::Task<void> noStep() { co_return; }

    // Creates the library folder before the host is asked to choose it, since pickFolder hands out
    // that path. Full passes may start from here on, so a reconcileStep meant for the first one
    // has to be set before the call.
    LibraryHost& open(LibraryLayout layout) {
        QDir().mkpath(library());
        binding = std::make_unique<ViewModelBinding>(nullptr);
        host = binding->read(
            LibraryHost::spec([this] { return std::make_unique<LibraryHost>(app, platform, hooks, options); }));
        runTask(host->chooseFolder(layout));
        // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(host->status(), LibraryStatus::ready);
        return *host;
    }

    QString library() const { return dir.filePath(u"Library"_s); }
    // Without a name this is the source folder itself, which is how a test imports everything it
    // wrote.
    QString source(const QString& name = {}) const { return dir.filePath(u"Source/"_s + name); }
    void write(const QString& name, const QByteArray& bytes) const { dir.write(u"Source/"_s + name, bytes); }

    // The library's files apart from its metadata and README, relative to it.
    QStringList libraryFiles() const {
        QStringList files;
        // QDir::System makes Qt list symbolic links whose target does not exist, so a dangling
        // link left in the library would show up too.
        QDirIterator it(library(), QDir::Files | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(library()).relativeFilePath(it.next());
            if (!path.startsWith(kMetadataFolderName) && path != kReadmeFileName) files << path;
        }
        // The iterator gives no fixed order, and callers compare whole lists.
        files.sort();
        return files;
    }
    // What is left in the folder where imports stage their files. The list is empty as well when
    // the folder does not exist.
    QStringList incoming() const {
        return QDir(library() + u"/.tessaline/incoming"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    QByteArray libraryFile(const QString& path) const { return dir.read(u"Library/"_s + path); }

    // Sorted by path in the database, so expected lists must follow its byte order: a space comes
    // before a dot, and capitals come before small letters.
    QList<FileRow> rows() {
        const QList<LibraryResource> all = runTask(host->store()->database().read(
            [](DatabaseConnection& c) { return c.select<LibraryResourcesTable>(u"ORDER BY path"_s); }));
        QList<FileRow> result;
        for (const LibraryResource& row : all) result << FileRow{row.path, row.kind, row.mediaType};
        return result;
    }

    // The records of a component logged since the test began.
    QList<LogRecord> log(const QString& component) {
        QList<LogRecord> found;
        const QList<LogRecord> records = runTask(LogFileSink::instance().readRecords());
        for (qsizetype i = logStart; i < records.size(); ++i)
            if (records[i].component == component) found << records[i];
        return found;
    }

    // A missing key gives a null string, which Qt treats as equal to an empty value.
    static QString field(const LogRecord& record, const QString& key) {
        for (const auto& [name, value] : record.data)
            if (name == key) return value;
        return {};
    }

    // Declared first and so destroyed last, after the members that may still refer to files in it.
    test::TempDir dir;
    std::shared_ptr<AppDatabase> app = AppDatabase::create();
    qsizetype logStart = 0;
    LibraryPlatform platform;
    LibraryHostHooks hooks;
    LibraryHostOptions options;
    std::optional<DateTime> captureDate = kTakenAt;
    std::function<void(const QString&)> beforeCaptureDate;
    // While set, capture dates are not given: the import that asks waits.
    // While set, capture dates wait for it to finish.
    std::shared_ptr<QPromise<void>> captureHold;
    bool waitingForCaptureDate = false;
    std::function<QCoro::Task<void>()> reconcileStep;
    int fullPasses = 0;
    std::unique_ptr<ViewModelBinding> binding;
    QPointer<LibraryHost> host;
};

// Eight media files make six items: HEIC with MOV is one live photo, JPG with DNG is one photo
// with its raw, JPG with PNG stays two photos, and the clip and the file dated by name are one
// each. The two hidden files and the text file are left out.
TEST_F(ImportTest, GroupsFilesIntoItemsAndCopiesNothingTheSecondTime) {
    write(u"IMG_0001.HEIC"_s, "heic still");
    write(u"IMG_0001.MOV"_s, "its video");
    write(u"IMG_0002.JPG"_s, "jpeg with raw");
    write(u"IMG_0002.DNG"_s, "the raw");
    write(u"IMG_0003.JPG"_s, "one jpeg");
    write(u"IMG_0003.PNG"_s, "one png");
    write(u"trip/clip.mp4"_s, "a video");
    write(u".hidden/IMG_0009.JPG"_s, "in a hidden folder");
    write(u".IMG_0010.JPG"_s, "hidden");
    write(u"notes.txt"_s, "not media");
    captureDate.reset();  // the capture time comes from the file name, or else the modification time
    write(u"2023/IMG_20230102_030405.jpg"_s, "dated by name");
    // The 2023 file is missing from this list on purpose: its modification time stays at the
    // moment of writing, so it can reach the 2023 folder only through its name.
    for (const QString& name : {u"IMG_0001.HEIC"_s, u"IMG_0001.MOV"_s, u"IMG_0002.JPG"_s, u"IMG_0002.DNG"_s,
                                u"IMG_0003.JPG"_s, u"IMG_0003.PNG"_s, u"trip/clip.mp4"_s})
        setModificationTime(source(name), kTakenAt);
    LibraryHost& h = open(LibraryLayout::byDate);
    QList<std::pair<int, int>> progress;
    // Progress is recorded just while there is some, since the value is empty again once the
    // import is over.
    const auto listening = h.addListener([&] {
        if (h.importProgress()) progress << *h.importProgress();
    });

    const ImportReport first = *runTask(h.importFolders({source()}));
    EXPECT_EQ(first.imported, 6);
    EXPECT_EQ(first.duplicates, 0);
    EXPECT_EQ(first.failed, 0);
    const QString day = u"2024/2024-03-09/"_s;
    // The PNG becomes "IMG_0003 (2)" although its extension differs from the JPG's, because an
    // asset id is the path without extension and two items cannot share one.
    const QList<FileRow> expected{
        {u"2023/2023-01-02/IMG_20230102_030405.jpg"_s, u"photo"_s, u"photo"_s},
        {day + u"IMG_0001.HEIC"_s, u"photo"_s, u"livePhoto"_s},
        {day + u"IMG_0001.MOV"_s, u"paired_video"_s, u"livePhoto"_s},
        {day + u"IMG_0002.DNG"_s, u"alternate_photo"_s, u"photo"_s},
        {day + u"IMG_0002.JPG"_s, u"photo"_s, u"photo"_s},
        {day + u"IMG_0003 (2).PNG"_s, u"photo"_s, u"photo"_s},
        {day + u"IMG_0003.JPG"_s, u"photo"_s, u"photo"_s},
        {day + u"clip.mp4"_s, u"video"_s, u"video"_s},
    };
    EXPECT_EQ(rows(), expected);
    // A placed file carries its capture time as modification time. For the 2023 file that is
    // 03:04:05 from its name, not the time the source was written.
    for (const FileRow& row : expected) {
        const QFileInfo placed(library() + u'/' + row.path);
        EXPECT_EQ(placed.lastModified().toSecsSinceEpoch(),
                  row.path.startsWith(u"2023"_s) ? DateTime::fromLocal(2023, 1, 2, 3, 4, 5).secondsSinceEpoch()
                                                 : kTakenAt.secondsSinceEpoch())
            << row.path.toStdString();
    }
    EXPECT_EQ(libraryFile(day + u"IMG_0003 (2).PNG"_s), "one png");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(first.items.first(), (ItemId{u"imported"_s, u"2023/2023-01-02/IMG_20230102_030405"_s}));
    EXPECT_EQ(progress.first(), std::pair(0, 0));
    // Progress counts items, so it ends at 6 although eight files were copied.
    EXPECT_EQ(progress.last(), std::pair(6, 6));
    EXPECT_FALSE(h.importProgress());
    EXPECT_EQ(h.runningOperations(), 0);

    const QStringList filesAfterFirst = libraryFiles();
    const ImportReport second = *runTask(h.importFolders({source()}));
    EXPECT_EQ(second.imported, 0);
    EXPECT_EQ(second.duplicates, 6);
    // Duplicates are reported under the ids of the items already in the library, so a caller gets
    // the same list either way.
    EXPECT_EQ(second.items, first.items);
    EXPECT_EQ(libraryFiles(), filesAfterFirst);
    EXPECT_EQ(rows(), expected);
    EXPECT_TRUE(incoming().isEmpty());

    const QList<LogRecord> imported = log(u"library"_s);
    // Each summary reads imported/duplicates/failed/pushed, one for each of the two runs.
    QStringList summaries;
    for (const LogRecord& record : imported)
        if (record.message == u"imported"_s)
            summaries << field(record, u"imported"_s) + u'/' + field(record, u"duplicates"_s) + u'/' +
                             field(record, u"failed"_s) + u'/' + field(record, u"pushed"_s);
    EXPECT_EQ(summaries, (QStringList{u"6/0/0/0"_s, u"0/6/0/0"_s}));
}

// All 25 photos fail, at two different moments. The listener spoils the 13 with an even index, 7
// as folders and 6 as dangling links, and the capture date callback spoils the rest.
TEST_F(ImportTest, UnreadableSourcesFailAloneAndLeaveNothingBehind) {
    // The sources change after they were listed: some before they are read at all, the others after they
    // were measured and while their copies are being made.
    enum Way { folder, danglingLink };
    // Can run again on a path it has spoiled: removing a folder this way fails and mkpath accepts
    // one that exists, while a link is removed and made anew. The ASSERT leaves just this lambda,
    // not the test.
    const auto spoil = [this](const QString& path, Way way) {
        QFile::remove(path);
        if (way == folder)
            QDir().mkpath(path + u"/inside"_s);
        else
            ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path).constData()), 0);
    };
    QStringList names;
    for (int i = 0; i < 25; ++i) {
        names << u"IMG_%1.JPG"_s.arg(i, 4, 10, QLatin1Char('0'));
        write(names.last(), "photo " + QByteArray::number(i));
    }
    LibraryHost& h = open(LibraryLayout::albums);
    const auto listening = h.addListener([&] {
        // Progress of 0 out of 25 is the moment when the listing is complete and no item is done
        // yet.
        if (h.importProgress() && h.importProgress()->first == 0 && h.importProgress()->second == 25)
            for (int i = 0; i < 25; i += 2) spoil(source(names[i]), i % 4 == 0 ? folder : danglingLink);
    });
    beforeCaptureDate = [&](const QString& path) { spoil(path, folder); };

    const ImportReport report = *runTask(h.importFolders({source()}));
    EXPECT_EQ(report.imported, 0);
    EXPECT_EQ(report.failed, 25);
    EXPECT_TRUE(report.items.isEmpty());
    int warnings = 0;
    for (const LogRecord& record : log(u"import"_s)) {
        if (record.message != u"item failed"_s) continue;
        ++warnings;
        EXPECT_EQ(field(record, u"reason"_s), u"file"_s);
        EXPECT_EQ(field(record, u"item"_s), QString::number(warnings));
    }
    // The log stops at 20 warnings for one import, while the report still counts all 25 failures.
    // The loop above also proves that the logged items are numbered 1 to 20 in order.
    EXPECT_EQ(warnings, 20);
    EXPECT_TRUE(libraryFiles().isEmpty()) << libraryFiles().join(u' ').toStdString();
    // A failed copy must not leave its staged file behind either, so both the library and the
    // incoming folder have to be empty.
    EXPECT_TRUE(incoming().isEmpty()) << incoming().join(u' ').toStdString();
    EXPECT_TRUE(rows().isEmpty());
}

// In both cases nothing lies at IMG_0001.JPG any more, but the index still has the asset id
// IMG_0001. A check of the disk alone would give the new photo that id, so it must become
// "IMG_0001 (2)".
TEST_F(ImportTest, NamesTheIndexStillKnowsAreNotReused) {
    struct Case {
        const char* name;
        // What happens to the first IMG_0001.JPG before a second one with other bytes comes in.
        std::function<void(LibraryStore&)> change;
    };
    const Case cases[] = {
        {"its file was deleted, the index remembers it",
         [this](LibraryStore&) { QFile::remove(library() + u"/IMG_0001.JPG"_s); }},
        {"it was moved to another folder and keeps its asset id",
         [this](LibraryStore& store) {
             QDir().mkpath(library() + u"/Trips"_s);
             QFile::rename(library() + u"/IMG_0001.JPG"_s, library() + u"/Trips/IMG_0001.JPG"_s);
             // Changes the path in the index and leaves the asset id alone, so id and file name no
             // longer match.
             runTask(store.resources().moveResourcePath(u"imported"_s, u"IMG_0001"_s, ResourceKind::photo,
                                                        u"Trips/IMG_0001.JPG"_s));
         }},
    };
    LibraryHost& h = open(LibraryLayout::albums);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = u"round%1/IMG_0001.JPG"_s.arg(round);
        // The round number goes into the bytes, so no file has the content of an earlier one and
        // none can count as a duplicate.
        write(name, "first " + QByteArray::number(round));
        ASSERT_EQ(runTask(h.importFolders({source(name)}))->imported, 1);
        c.change(*h.store());
        write(name, "second " + QByteArray::number(round));
        const ImportReport report = *runTask(h.importFolders({source(name)}));
        EXPECT_EQ(report.imported, 1);
        EXPECT_EQ(report.failed, 0);
        EXPECT_EQ(report.items, (QList<ItemId>{{u"imported"_s, u"IMG_0001 (2)"_s}}));
        EXPECT_EQ(libraryFile(u"IMG_0001 (2).JPG"_s), "second " + QByteArray::number(round));
        // Clear the way for the next case.
        runTask(h.store()->database().write([](DatabaseConnection& connection) {
            // One host serves both cases. With these rows left in place, the first import of the
            // next round would already find IMG_0001 taken.
            connection.execute(u"DELETE FROM library_resources"_s);
            connection.execute(u"DELETE FROM item_versions"_s);
        }));
        // Files must go as well as rows. In the first round there is no Trips folder and
        // IMG_0001.JPG is already gone, and removing what is not there does no harm.
        QDir(library() + u"/Trips"_s).removeRecursively();
        QFile::remove(library() + u"/IMG_0001.JPG"_s);
        QFile::remove(library() + u"/IMG_0001 (2).JPG"_s);
        ++round;
    }
}

// One live photo for two phones gives four files. The still and video in the first phone's folder
// are the item, and the pair in the second phone's folder is recorded as its copies.
TEST_F(ImportTest, TheFirstPhoneHoldsTheItemAndTheOthersGetVerifiedCopiesAndPushes) {
    write(u"IMG_0001.HEIC"_s, "still");
    write(u"IMG_0001.MOV"_s, "video");
    LibraryHost& h = open(LibraryLayout::byMonth);
    const QList<PairedDevice> phones{{.deviceId = u"phone-a"_s,
                                      .name = u"A"_s,
                                      .model = u"Pixel 8"_s,
                                      .tokenHash = u"a"_s,
                                      .pairedAt = kTakenAt,
                                      .lastSeenAt = std::nullopt,
                                      .alias = std::nullopt},
                                     {.deviceId = u"phone-b"_s,
                                      .name = u"B"_s,
                                      .model = u"Galaxy"_s,
                                      .tokenHash = u"b"_s,
                                      .pairedAt = kTakenAt,
                                      .lastSeenAt = std::nullopt,
                                      .alias = std::nullopt}};
    const ImportReport report = *runTask(h.importFolders({source()}, phones));
    ASSERT_EQ(report.imported, 1);
    // The folder names are asked from the store, with the ids and models passed to the import, so
    // the test does not depend on how they are formed.
    const QString folderA = runTask(h.store()->resources().deviceFolderFor(u"phone-a"_s, u"Pixel 8"_s));
    const QString folderB = runTask(h.store()->resources().deviceFolderFor(u"phone-b"_s, u"Galaxy"_s));
    const QString assetId = folderA + u"/2024/03/IMG_0001"_s;
    // The item still belongs to the device "imported". The first phone appears in the asset id
    // just through its folder.
    EXPECT_EQ(report.items, (QList<ItemId>{{u"imported"_s, assetId}}));
    QStringList expectedFiles{folderA + u"/2024/03/IMG_0001.HEIC"_s, folderA + u"/2024/03/IMG_0001.MOV"_s,
                              folderB + u"/2024/03/IMG_0001.HEIC"_s, folderB + u"/2024/03/IMG_0001.MOV"_s};
    expectedFiles.sort();
    EXPECT_EQ(libraryFiles(), expectedFiles);
    const QList<ItemFile> copies = runTask(h.store()->lookups().itemCopies(u"imported"_s, assetId));
    QStringList copyPaths;
    for (const ItemFile& copy : copies) {
        copyPaths << copy.path;
        // Hashes the file on disk again, so a copy with a right row but wrong bytes fails here.
        EXPECT_EQ(sha256Hex(libraryFile(copy.path)), copy.sha256);
    }
    copyPaths.sort();
    EXPECT_EQ(copyPaths, (QStringList{folderB + u"/2024/03/IMG_0001.HEIC"_s, folderB + u"/2024/03/IMG_0001.MOV"_s}));
    const QMap<QString, qint64> pushes = runTask(h.store()->listings().pendingPushCounts());
    // Pushes are counted by item: the still and its video make one for a phone, not two.
    EXPECT_EQ(pushes.value(u"phone-a"_s), 1);
    EXPECT_EQ(pushes.value(u"phone-b"_s), 1);
}

// Of the two paths given, the folder inside the library brings in nothing, and the file in the
// incoming folder becomes an ordinary item named after it.
TEST_F(ImportTest, FilesInsideTheLibraryComeInOnlyFromItsIncomingFolder) {
    LibraryHost& h = open(LibraryLayout::albums);
    dir.write(u"Library/Old/IMG_0001.JPG"_s, "already in the library");
    dir.write(u"Library/.tessaline/incoming/received/IMG_0002.JPG"_s, "received from a phone");
    const ImportReport report =
        *runTask(h.importFolders({library() + u"/Old"_s, library() + u"/.tessaline/incoming/received/IMG_0002.JPG"_s}));
    EXPECT_EQ(report.imported, 1);
    EXPECT_EQ(report.items, (QList<ItemId>{{u"imported"_s, u"IMG_0002"_s}}));
}

// Shows both answers to a busy host: importFolders returns no report at once, while importFolder
// waits and runs later. Import a is held open so that b and c arrive while it is running.
TEST_F(ImportTest, OneImportRunsAtATimeAndQueuedOnesWaitTheirTurn) {
    write(u"a/IMG_0001.JPG"_s, "first");
    write(u"b/IMG_0002.JPG"_s, "second");
    write(u"c/IMG_0003.JPG"_s, "third");
    LibraryHost& h = open(LibraryLayout::albums);
    // The screen's import stops at its first capture date until released.
    captureHold = std::make_shared<QPromise<void>>();
    captureHold->start();
    // A QCoro task starts running when it is created, so this import is already on its way to the
    // hold before anything awaits it.
    QCoro::Task<std::optional<ImportReport>> screen = h.importFolders({source(u"a"_s)});
    ASSERT_TRUE(test::processEventsUntil([&] { return waitingForCaptureDate; }));
    // This returns while the hold is still in place, so the refusal cannot depend on the first
    // import ending.
    EXPECT_FALSE(runTask(h.importFolders({source(u"b"_s)})).has_value());
    std::optional<ImportReport> queuedReport;
    // Named, so that what it refers to outlives its coroutine.
    auto waitInQueue = [&]() -> QCoro::Task<void> { queuedReport = co_await h.importFolder(source(u"c"_s)); };
    QCoro::Task<void> queued = waitInQueue();
    // Gives the queued import several turns of the event loop, so that one which did not wait has
    // a chance to show itself.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    EXPECT_FALSE(queuedReport.has_value());
    // The member is emptied before the promise is finished, so the queued import finds no hold
    // when it asks for its own capture date. The returned pointer lives until finish() is done.
    std::exchange(captureHold, nullptr)->finish();
    EXPECT_EQ(runTask(std::move(screen))->imported, 1);
    ASSERT_TRUE(test::processEventsUntil([&] { return queuedReport.has_value(); }));
    EXPECT_EQ(queuedReport->items, (QList<ItemId>{{u"imported"_s, u"IMG_0003"_s}}));
}

TEST_F(ImportTest, AnImportedMotionPhotoIsSplitIntoAStillAndItsVideo) {
    const QByteArray video = test::mp4("isom", 20000);
    // A motion photo is a JPEG with the video appended, and the XMP in the JPEG gives the video's
    // length. The split is found from that, so the length must be that of the bytes appended here.
    const QByteArray whole = test::jpeg(test::containerXmp(video.size()), 6000) + video;
    write(u"PXL_0001.MP.jpg"_s, whole);
    LibraryHost& h = open(LibraryLayout::albums);
    const ImportReport report = *runTask(h.importFolders({source()}));
    ASSERT_EQ(report.imported, 1);
    // One imported item, two rows. The MP4 comes first because the capital M sorts before the
    // small j.
    EXPECT_EQ(rows(), (QList<FileRow>{{u"PXL_0001.MP.MP4"_s, u"paired_video"_s, u"livePhoto"_s},
                                      {u"PXL_0001.MP.jpg"_s, u"photo"_s, u"livePhoto"_s}}));
    // Joined again, the two parts give the source byte for byte, so the split neither lost nor
    // changed anything.
    EXPECT_EQ(libraryFile(u"PXL_0001.MP.jpg"_s) + libraryFile(u"PXL_0001.MP.MP4"_s), whole);
    // The original is known by its content, so it is not imported again.
    EXPECT_EQ(runTask(h.importFolders({source()}))->duplicates, 1);
}

// Covers two stages of opening: a split that was cut off is undone before the library is ready,
// and the pass that splits what is left starts once the gate is free. The old state is made
// directly with a store, before a host exists.
TEST_F(ImportTest, TheOpenRecoversSplitsAndTheSplitPassWaitsForTheGate) {
    const QByteArray video = test::mp4("isom", 20000);
    // A library whose split of one photo was cut off after the video was placed, and with a second photo
    // that was never looked at.
    {
        QDir().mkpath(library() + u"/.tessaline"_s);
        auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(library()));
        const auto store = std::make_shared<LibraryStore>(library(), database);
        for (const QString& asset : {u"one"_s, u"two"_s}) {
            // The different sizes, 6000 and 6100, give the photos different contents and hashes,
            // so they are not the same picture to the library.
            const QByteArray photo =
                test::jpeg(test::containerXmp(video.size()), asset == u"one"_s ? 6000 : 6100) + video;
            dir.write(u"Library/"_s + asset + u".jpg"_s, photo);
            runTask(store->resources().insertResources({LibraryResourcesCompanion::insert({.deviceId = u"phone"_s,
                                                                                           .assetId = asset,
                                                                                           .kind = u"photo"_s,
                                                                                           .modifiedAt = kTakenAt,
                                                                                           .takenAt = kTakenAt,
                                                                                           .mediaType = u"photo"_s,
                                                                                           .path = asset + u".jpg"_s,
                                                                                           .size = photo.size(),
                                                                                           .sha256 = sha256Hex(photo),
                                                                                           .committedAt = kTakenAt})}));
        }
        // Throws at the named point, after the video is in place and before the split is complete.
        // The object ends with this block, before the host opens and splits again.
        const CrashPointArming cutOff({u"motion.video_placed"_s}, [](std::string_view, QStringView) {
            throw std::runtime_error("cut off");
        });
        EXPECT_THROW(runTask(MotionPhotoService(store).split(u"phone"_s, u"one"_s)), std::runtime_error);
        // Without this half-done state the checks on recovery below would pass without proving
        // anything, so the test stops here if it is missing.
        ASSERT_TRUE(QFileInfo::exists(library() + u"/one.MP4"_s));
        // Closed before the host opens the same database file.
        runTask(database->close());
    }
    // The full reconcile pass takes the gate and keeps it until the test lets go.
    OperationHold held;
    bool holding = false;
    // Set before open(), since the full pass can start from there. It captures locals of this
    // test, which is why the test waits for it to have run.
    reconcileStep = [&]() -> QCoro::Task<void> {
        // The hold is stored outside the coroutine, so the gate stays taken after this step has
        // returned.
        held = co_await host->enterGate(GateWait::operations);
        holding = true;
    };
    LibraryHost& h = open(LibraryLayout::albums);
    // Recovery took the interrupted split back before the library was ready.
    EXPECT_FALSE(QFileInfo::exists(library() + u"/one.MP4"_s));
    ASSERT_TRUE(test::processEventsUntil([&] { return holding; }));
    // Several turns of the event loop in which a split pass that ignored the gate would have
    // produced the second video.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    EXPECT_FALSE(QFileInfo::exists(library() + u"/two.MP4"_s));
    // With the gate free, both photos are split: the first again from its restored original, the
    // second for the first time.
    held.release();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return QFileInfo::exists(library() + u"/one.MP4"_s) && QFileInfo::exists(library() + u"/two.MP4"_s); }));
    // The split pass puts new files into the library, and that must not set off another full pass.
    EXPECT_EQ(fullPasses, 1);
    // Polled, because the files can be in place before the summary is logged. The count of 2
    // includes the photo that recovery took back.
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (const LogRecord& record : log(u"library"_s))
            if (record.message == u"motion photos split"_s) return field(record, u"count"_s) == u"2"_s;
        return false;
    }));
    // Two photos, now a still and a video each, make four files. The totals may follow later than
    // the files, so this waits as well.
    EXPECT_TRUE(test::processEventsUntil([&] { return h.totals().files == 4; })) << h.totals().files;
}

}  // namespace
}  // namespace tl
