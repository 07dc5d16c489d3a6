/*
 * Checks the log from the making of a record to the files on disk: how fields become text, how a
 * record is written to and read from a JSON line, how an error's type is named, and how the file
 * sink appends, rotates, gives up and sets file modes. The sink tests add records, which are
 * written asynchronously, then run `waitForFlush` or `readRecords` to completion before they look
 * at the result. Most of them use a folder of their own; the last one goes through the
 * process-wide sink.
 */
#include "app/core/app_log.h"
#include "app/core/format_error.h"
#include "app/core/log_file_sink.h"
#include "app/core/private_files.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tl {
namespace {

// Gives a marker for a missing key instead of an empty string, so that a dropped field cannot pass
// for one whose text is empty.
QString dataValue(const LogRecord& record, const QString& key) {
    for (const auto& [k, v] : record.data)
        if (k == key) return v;
    return QStringLiteral("<absent>");
}

TEST(AppLogRecord, NormalisesComponentAndData) {
    // A component of blanks alone falls back to "app"; otherwise only the blanks around it are
    // removed.
    EXPECT_EQ(AppLog::makeRecord(LogLevel::info, QStringLiteral("   "), QStringLiteral("m"), {}).component,
              QStringLiteral("app"));
    EXPECT_EQ(AppLog::makeRecord(LogLevel::info, QStringLiteral("  peer "), QStringLiteral("m"), {}).component,
              QStringLiteral("peer"));

    // Of the four fields, "gone" is left out because its value is an invalid QVariant; the other
    // three keep the caller's order.
    const LogRecord record = AppLog::makeRecord(LogLevel::warning, QStringLiteral("library"), QStringLiteral("scan"),
                                                {{QStringLiteral("gone"), QVariant()},
                                                 {QStringLiteral("count"), 42},
                                                 {QStringLiteral("error"), QStringLiteral("mine")},
                                                 {QStringLiteral("name"), QStringLiteral("a")}},
                                                QStringLiteral("disk full"));
    // Fatal on a mismatch, since the lines below index into the list.
    ASSERT_EQ(record.data.size(), 3u);
    EXPECT_EQ(record.data[0], std::make_pair(QStringLiteral("count"), QStringLiteral("42")));
    // The error replaces the caller's own "error" entry in its place.
    EXPECT_EQ(record.data[1], std::make_pair(QStringLiteral("error"), QStringLiteral("disk full")));
    EXPECT_EQ(record.data[2].first, QStringLiteral("name"));
}

TEST(AppLogRecord, WritesEachValueAsItsTextForm) {
    struct Case {
        const char* kind;
        QVariant value;
        const char* text;
    };
    // A null inside a list is written as "null", unlike a null field, which is dropped. Text
    // within a list gets no quotes, so "b c" appears as it is.
    const Case cases[] = {
        {"text", QStringLiteral("a, b"), "a, b"},
        {"empty text", QString(), ""},
        {"number", 42, "42"},
        {"real", 2.5, "2.5"},
        {"boolean", true, "true"},
        {"bytes", QByteArray("raw"), "raw"},
        {"list of one text", QStringList{QStringLiteral("a")}, "[a]"},
        {"list of texts", QStringList{QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d")}, "[a, b c, d]"},
        {"empty list", QStringList(), "[]"},
        {"list of numbers", QVariantList{1, 2.5, -3}, "[1, 2.5, -3]"},
        {"typed list of numbers", QVariant::fromValue(QList<int>{7, 8}), "[7, 8]"},
        {"nested lists", QVariantList{QStringLiteral("a"), QStringList{QStringLiteral("b"), QStringLiteral("c")}},
         "[a, [b, c]]"},
        {"list with a null", QVariantList{1, QVariant()}, "[1, null]"},
    };
    for (const Case& c : cases) {
        // Each value passes through the same call that real log entries use, so the table covers
        // the conversion as well as the field being kept.
        const LogRecord record = AppLog::makeRecord(LogLevel::info, QStringLiteral("c"), QStringLiteral("m"),
                                                    {{QStringLiteral("v"), c.value}});
        EXPECT_EQ(dataValue(record, QStringLiteral("v")).toStdString(), c.text) << c.kind;
    }
}

// With 30 frames given, #0 to #11 stay, which are the first lines of the trace, not the last.
TEST(AppLogRecord, KeepsTwelveStackLines) {
    QStringList frames;
    for (int i = 0; i < 30; ++i) frames << QStringLiteral("#%1 frame").arg(i);
    const LogRecord record = AppLog::makeRecord(LogLevel::error, QStringLiteral("c"), QStringLiteral("m"), {},
                                                std::nullopt, frames.join(QLatin1Char('\n')));
    EXPECT_EQ(dataValue(record, QStringLiteral("stack")), frames.mid(0, 12).join(QLatin1Char('\n')));

    // A line of spaces counts as blank too, so everything after "b" goes, including the final line
    // break.
    EXPECT_EQ(stackLines(QStringLiteral("a\nb\n\n  \n")), QStringLiteral("a\nb"));
    // Holds eleven frames and two empty lines; with the line of spaces added below, that makes 14
    // lines, of which only the eleven frames may come back.
    QStringList twelve = frames.mid(0, 11);
    twelve << QString() << QString();
    // Trailing blank lines go first, so they never take the place of frames.
    EXPECT_EQ(stackLines(twelve.join(QLatin1Char('\n')) + QStringLiteral("\n   ")),
              frames.mid(0, 11).join(QLatin1Char('\n')));
}

// Its enclosing scopes include an unnamed namespace, whose spelling in a type name differs from
// that of an ordinary one and must be removed as well.
struct LocalError : std::runtime_error {
    LocalError() : std::runtime_error("local") {}
};
// Its argument list contains "::" itself, so cutting the name at the last "::" would leave only a
// piece of the arguments.
template <typename T>
struct TemplatedError : std::logic_error {
    TemplatedError() : std::logic_error("templated") {}
};

TEST(ErrorTypeName, IsTheClassNameWithoutItsNamespaces) {
    const std::runtime_error runtime("/home/u/a.jpg");
    const std::out_of_range range("index");
    const FormatError format(QStringLiteral("bad"));
    const LocalError local;  // in an anonymous namespace
    const TemplatedError<std::vector<int>> templated;
    // The errors are held as pointers to the base class, so the expected names can only come from
    // the dynamic type of each object.
    const std::vector<std::pair<const std::exception*, QString>> cases{
        {&runtime, QStringLiteral("runtime_error")},
        {&range, QStringLiteral("out_of_range")},
        {&format, QStringLiteral("FormatError")},
        {&local, QStringLiteral("LocalError")},
        {&templated, QStringLiteral("TemplatedError<std::vector<int, std::allocator<int> > >")},
    };
    for (const auto& [error, name] : cases) EXPECT_EQ(errorTypeName(*error), name);
}

TEST(LogRecordJson, WritesKeysInOrderWithUtcTime) {
    // In POSIX notation the sign is reversed: "EET-2" is two hours ahead of UTC, so 10:15 local
    // time is written as 08:15.
    test::ScopedTimeZone zone("EET-2");
    LogRecord record{DateTime::fromLocal(2024, 5, 6, 10, 15, 30, 250000),
                     LogLevel::warning,
                     QStringLiteral("app"),
                     QStringLiteral("quit \"now\"\n"),
                     {{QStringLiteral("z"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("é")}}};
    // "z" stays ahead of "a", so fields are written in the order given, not sorted. Quotes and
    // line breaks are escaped, which keeps a record on one line, while "é" stays as UTF-8.
    EXPECT_EQ(
        record.toJsonLine(),
        QByteArray(
            R"({"t":"2024-05-06T08:15:30.250Z","l":"warning","c":"app","m":"quit \"now\"\n","d":{"z":"1","a":"é"}})"));
    // 250000 + 123 microseconds need six decimals, where the whole 250 milliseconds above took
    // three. With no fields left, the "d" key is omitted altogether.
    record.time = record.time.addMicros(123);
    record.data.clear();
    EXPECT_EQ(record.toJsonLine(),
              QByteArray(R"({"t":"2024-05-06T08:15:30.250123Z","l":"warning","c":"app","m":"quit \"now\"\n"})"));
}

// A usable time is the one thing a record must have. An unknown or missing level reads as info,
// and a component that is missing or not text reads as empty.
TEST(LogRecordJson, ReadsTolerantly) {
    struct Case {
        const char* line;
        bool read;
        LogLevel level;
        const char* component;
    };
    const Case cases[] = {
        {R"({"t":"2024-01-01T00:00:00.000Z","l":"error","c":"x","m":"y"})", true, LogLevel::error, "x"},
        {R"({"t":"2024-01-01T00:00:00.000Z","l":"fatal","c":"x","m":"y"})", true, LogLevel::info, "x"},
        {R"({"t":"2024-01-01T00:00:00.000Z","m":"y"})", true, LogLevel::info, ""},
        {R"({"t":"2024-01-01T00:00:00.000Z","c":null,"m":7})", true, LogLevel::info, ""},
        {R"({"t":"not a time","l":"info"})", false, LogLevel::info, ""},
        {R"({"l":"info"})", false, LogLevel::info, ""},
        {R"(["t"])", false, LogLevel::info, ""},
    };
    for (const Case& c : cases) {
        // The parse result is dereferenced unchecked, so each line in the table has to be valid
        // JSON; even the refused `["t"]` is, being an array and not an object.
        const auto record = LogRecord::fromJson(*parseJson(QByteArray(c.line)));
        ASSERT_EQ(record.has_value(), c.read) << c.line;
        // For refused lines the level and component in the table are mere fillers.
        if (!record) continue;
        EXPECT_EQ(record->level, c.level) << c.line;
        EXPECT_EQ(record->component, QString::fromUtf8(c.component)) << c.line;
    }
    // Values that are not text are kept in text form when read: 42 becomes "42", and a null
    // becomes "null" instead of being dropped as `makeRecord` does.
    const auto record =
        LogRecord::fromJson(*parseJson(R"({"t":"2024-01-01T00:00:00Z","d":{"n":42,"x":null,"s":"v"}})"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->data, (LogFields{{QStringLiteral("n"), QStringLiteral("42")},
                                       {QStringLiteral("x"), QStringLiteral("null")},
                                       {QStringLiteral("s"), QStringLiteral("v")}}));
    EXPECT_EQ(record->message, QString());
}

class LogFileSinkTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Built from `dir`, so it must stay declared after it: members are initialised in the order of
    // declaration.
    QString logs = dir.filePath(QStringLiteral("support/logs"));

    LogRecord record(const QString& message) const {
        return AppLog::makeRecord(LogLevel::info, QStringLiteral("test"), message, {});
    }
};

TEST_F(LogFileSinkTest, AppendsLinesAndReadsBothFilesOldestFirst) {
    LogFileSink sink([this] { return logs; });
    QDir().mkpath(logs);
    // Six lines ended by CR LF, LF or a lone CR. Four are skipped: the plain text, the array, the
    // blank line and the object whose time cannot be read. The invalid byte does not cost its
    // record; it is read as U+FFFD.
    dir.write(QStringLiteral("support/logs/app.1.jsonl"),
              "{\"t\":\"2024-01-01T00:00:00Z\",\"m\":\"old\"}\r\nnot json\n[1]\n\n{\"t\":\"x\"}\r"
              "{\"t\":\"2024-01-01T00:00:01Z\",\"m\":\"bad \xFF byte\"}\n");
    sink.add(record(QStringLiteral("one")));
    sink.add(record(QStringLiteral("two")));
    // No flush is awaited first, so reading must itself take in the two records just added.
    const QList<LogRecord> records = test::runTask(sink.readRecords());
    QStringList messages;
    for (const LogRecord& r : records) messages << r.message;
    EXPECT_EQ(messages, (QStringList{QStringLiteral("old"), QStringLiteral("bad \uFFFD byte"), QStringLiteral("one"),
                                     QStringLiteral("two")}));
    // A finished line ends with its line break, so the next append starts on a line of its own.
    EXPECT_TRUE(dir.read(QStringLiteral("support/logs/app.jsonl")).endsWith("}\n"));
}

TEST_F(LogFileSinkTest, RotatesWhenAWriteReachesTheLimitExactly) {
    const QByteArray line = record(QStringLiteral("x")).toJsonLine() + '\n';
    // The added line brings the file to exactly the limit in the first pass and to one byte less
    // in the second, which pins the comparison to "at or above".
    for (const qint64 target : {LogFileSink::kSizeLimit, LogFileSink::kSizeLimit - 1}) {
        test::TempDir folder;
        folder.write(QStringLiteral("app.1.jsonl"), "{\"t\":\"2024-01-01T00:00:00Z\",\"m\":\"older\"}\n");
        // Only the size counts here, so the file is filled with spaces.
        folder.write(QStringLiteral("app.jsonl"), QByteArray(target - line.size(), ' '));
        {
            LogFileSink sink([&folder] { return folder.path(); });
            sink.add(record(QStringLiteral("x")));
            test::runTask(sink.waitForFlush());
        }
        const QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
        // At the limit the full file takes the place of the older "app.1.jsonl"; the size check
        // shows that it is the new content that survived.
        if (target == LogFileSink::kSizeLimit) {
            EXPECT_EQ(files, QStringList{QStringLiteral("app.1.jsonl")});
            EXPECT_EQ(QFileInfo(folder.filePath(QStringLiteral("app.1.jsonl"))).size(), target);
        } else {
            EXPECT_EQ(files, (QStringList{QStringLiteral("app.1.jsonl"), QStringLiteral("app.jsonl")}));
            EXPECT_EQ(QFileInfo(folder.filePath(QStringLiteral("app.jsonl"))).size(), target);
        }
    }
}

TEST_F(LogFileSinkTest, NeverKeepsMoreThanTwoFiles) {
    LogFileSink sink([this] { return logs; });
    const QString big(300 * 1024, QLatin1Char('x'));
    // Forty records of 300 KiB come to about 12 MB. Waiting only at every fifth one lets several
    // pile up between flushes, so rotation is tried with single records and with groups.
    for (int i = 0; i < 40; ++i) {
        sink.add(record(big));
        if (i % 5 == 0) test::runTask(sink.waitForFlush());
    }
    test::runTask(sink.waitForFlush());
    const QStringList files = QDir(logs).entryList(QDir::Files, QDir::Name);
    EXPECT_LE(files.size(), 2);
    // A file is set aside only once it has reached the limit, so the older one is at least that
    // large and the current one stays below it. If the current file has just been rotated away,
    // its size reads as 0 and the check still holds.
    EXPECT_GE(QFileInfo(logs + QStringLiteral("/app.1.jsonl")).size(), LogFileSink::kSizeLimit);
    EXPECT_LT(QFileInfo(logs + QStringLiteral("/app.jsonl")).size(), LogFileSink::kSizeLimit);
}

TEST_F(LogFileSinkTest, UnavailableFolderDisablesTheSinkQuietly) {
    // A plain file stands where a parent folder is needed, so "blocker/logs" cannot be created.
    dir.write(QStringLiteral("blocker"), "a file where the folder should be");
    int resolved = 0;
    LogFileSink sink([&] {
        ++resolved;
        return dir.filePath(QStringLiteral("blocker/logs"));
    });
    for (int i = 0; i < 100; ++i) sink.add(record(QStringLiteral("lost")));
    test::runTask(sink.waitForFlush());
    EXPECT_TRUE(sink.isDisabled());
    // Adding to a disabled sink is allowed and has no effect, as the empty read below shows.
    sink.add(record(QStringLiteral("after")));
    EXPECT_TRUE(test::runTask(sink.readRecords()).isEmpty());
    EXPECT_FALSE(test::runTask(sink.directory()).has_value());
    // The folder was asked for once in spite of 101 records, a read and a directory query: a
    // failure is remembered, not tried again.
    EXPECT_EQ(resolved, 1);
}

TEST_F(LogFileSinkTest, ManyThreadsWriteWholeLinesInOrder) {
    LogFileSink sink([this] { return logs; });
    constexpr int kThreads = 8, kRecords = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&sink, t] {
            for (int i = 0; i < kRecords; ++i)
                sink.add(AppLog::makeRecord(LogLevel::debug, QStringLiteral("thread"), QStringLiteral("tick"),
                                            {{QStringLiteral("t"), t}, {QStringLiteral("i"), i}}));
        });
    // All threads have to be done before the read, or the count of 16000 below would not be
    // certain.
    for (auto& thread : threads) thread.join();
    const QList<LogRecord> records = test::runTask(sink.readRecords());
    ASSERT_EQ(records.size(), kThreads * kRecords);
    // Holds the next number expected from each thread. Lines of different threads may mix freely,
    // but within one thread the numbers must run 0, 1, 2 without a gap.
    std::vector<int> next(kThreads, 0);
    for (const LogRecord& r : records) {
        const int t = dataValue(r, QStringLiteral("t")).toInt();
        EXPECT_EQ(dataValue(r, QStringLiteral("i")).toInt(), next[t]++);
    }
}

TEST_F(LogFileSinkTest, KeepsTheLogToItsOwner) {
    // Fixes the default modes at 0755 for folders and 0644 for files, so that anything narrower is
    // the sink's doing.
    test::ScopedUmask umask(022);
    // An older folder and file, made with the default mode, are narrowed as well; folders above the one
    // the sink makes keep their mode.
    for (const bool existedBefore : {false, true}) {
        test::TempDir root;
        // Opens the root to 0755, so that a sink which narrowed folders above its own would be
        // noticed.
        ASSERT_TRUE(QFile::setPermissions(root.path(), kPrivateFolderPermissions | QFileDevice::ReadGroup |
                                                           QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                           QFileDevice::ExeOther));
        const QString support = root.filePath(QStringLiteral("support")), folder = support + QStringLiteral("/logs");
        // Creates "support" and "logs" ahead of the sink, with the default mode.
        if (existedBefore) root.write(QStringLiteral("support/logs/app.jsonl"), "");
        {
            LogFileSink sink([&folder] { return folder; });
            sink.add(record(QStringLiteral("secret")));
            test::runTask(sink.waitForFlush());
        }
        SCOPED_TRACE(existedBefore ? "existing log" : "new log");
        EXPECT_EQ(test::fileMode(root.path()), 0755);
        // "support" is private only if the sink had to create it; one that was there already keeps
        // 0755. The log folder and file are narrowed in both passes.
        EXPECT_EQ(test::fileMode(support), existedBefore ? 0755 : 0700);
        EXPECT_EQ(test::fileMode(folder), 0700);
        EXPECT_EQ(test::fileMode(folder + QStringLiteral("/app.jsonl")), 0600);
    }
}

TEST_F(LogFileSinkTest, ProcessWideLogWritesUnderApplicationSupport) {
    test::ScopedUmask umask(022);
    AppLog::info(QStringLiteral("app"), QStringLiteral("launch"), {{QStringLiteral("n"), 1}});
    const QList<LogRecord> records = test::runTask(LogFileSink::instance().readRecords());
    ASSERT_FALSE(records.isEmpty());
    // The sink is shared by the whole process and may already hold records of other tests, so only
    // the newest one is compared.
    EXPECT_EQ(records.back().message, QStringLiteral("launch"));
    EXPECT_TRUE(QFile::exists(logsDirectory() + QStringLiteral("/app.jsonl")));
    EXPECT_TRUE(logsDirectory().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    // The application-support folder is made by the log here, so it is private too.
    EXPECT_EQ(test::fileMode(logsDirectory() + QStringLiteral("/..")), 0700);
    EXPECT_EQ(test::fileMode(logsDirectory()), 0700);
    EXPECT_EQ(test::fileMode(logsDirectory() + QStringLiteral("/app.jsonl")), 0600);
}

}  // namespace
}  // namespace tl
