// The file toolkit on real files: the rename that never replaces and its form for file systems without
// renameat2's flag, the look at a path, the durable write and the text of the error.
#include "app/core/fs/file_system.h"
#include "app/core/fs/fs_error.h"
#include "app/core/fs/unix_file.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

namespace tl::test {
namespace {

using namespace Qt::StringLiterals;

// The target is stored as plain text and never looked up, so it may be missing or even name the
// link itself. A relative target counts from the link's folder.
void makeLink(const QString& path, const QString& target) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

// What a folder holds, links not followed: each name with "file:<bytes>", "folder" or "link:<target>".
using Contents = std::map<std::string, std::string>;
// Lists one level only: what is inside a subfolder does not show and needs a call of its own.
Contents contentsOf(const QString& folder) {
    Contents contents;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        struct stat entry {};
        // lstat looks at the link itself. With stat a dangling link would fail and drop out of the
        // result, and a link to a folder would pass for a folder.
        if (::lstat(path.constData(), &entry) != 0) continue;
        // The name is entered before the content is known, so a link that cannot be read still
        // shows, with an empty text.
        std::string& content = contents[name.toStdString()];
        if (S_ISLNK(entry.st_mode)) {
            char target[256] = {};
            // readlink writes no terminating zero. The zeroed buffer and the one byte held back
            // supply it, and a target over 255 bytes would be cut.
            if (::readlink(path.constData(), target, sizeof target - 1) < 0) continue;
            content = std::string("link:") + target;
        } else if (S_ISDIR(entry.st_mode)) {
            content = "folder";
        } else {
            QFile file(QFile::decodeName(path));
            file.open(QIODevice::ReadOnly);
            content = "file:" + file.readAll().toStdString();
        }
    }
    return contents;
}

// The errno of the FsError the call throws; 0 when it throws nothing.
int errorOf(const std::function<void()>& call) {
    // Only FsError is turned into a number; an exception of another type goes on to the caller.
    try {
        call();
    } catch (const FsError& error) {
        return error.errorNumber();
    }
    return 0;
}

using Rename = void (*)(const QString&, const QString&);

// Makes what a case names at a path: "file:<bytes>", "folder", "link:<target>", or nothing for "".
void makeEntry(const TempDir& dir, const QString& name, const std::string& what) {
    const QString path = dir.filePath(name);
    // rfind from position 0 can match only at the start, so it tests for a prefix. "file:" and
    // "link:" are both five characters long, hence substr(5).
    if (what.rfind("file:", 0) == 0) dir.write(name, QByteArray::fromStdString(what.substr(5)));
    if (what == "folder") {
        ASSERT_TRUE(QDir().mkpath(path));
    }
    if (what.rfind("link:", 0) == 0) makeLink(path, QString::fromStdString(what.substr(5)));
}

TEST(FileSystemTest, RenamesNeverReplaceWhatIsAtTheTarget) {
    // One starting state, one rename and the complete folder afterwards. Comparing everything also
    // catches a leftover temporary name or a source that vanished after a refusal.
    struct Case {
        const char* name;
        std::string from;  // what is at "from"
        std::string to;    // what is at "to"
        // The name the rename goes to. It is apart from the entry made at "to" so that a case can
        // point into a folder that does not exist.
        const char* target;
        int error;
        Contents after;
    };
    // The link cases catch a check that follows links: it would find nothing behind link:void and
    // treat the name as free, or find the source itself behind link:from. A link as the source has
    // to move even though its target is missing.
    const QList<Case> cases = {
        {"onto nothing", "file:mine", "", "to", 0, {{"to", "file:mine"}}},
        {"onto a file", "file:mine", "file:theirs", "to", EEXIST, {{"from", "file:mine"}, {"to", "file:theirs"}}},
        {"onto a folder", "file:mine", "folder", "to", EEXIST, {{"from", "file:mine"}, {"to", "folder"}}},
        {"onto a dangling link", "file:mine", "link:void", "to", EEXIST, {{"from", "file:mine"}, {"to", "link:void"}}},
        {"onto a link to it", "file:mine", "link:from", "to", EEXIST, {{"from", "file:mine"}, {"to", "link:from"}}},
        {"a link, which moves as a link", "link:void", "", "to", 0, {{"to", "link:void"}}},
        {"from a missing file", "", "", "to", ENOENT, {}},
        {"into a missing folder", "file:mine", "", "missing/to", ENOENT, {{"from", "file:mine"}}},
    };
    // All three functions run through the same table, so the variants cannot drift apart in what
    // they refuse or in the errno they give.
    const QList<std::pair<const char*, Rename>> renames = {{"renameNoReplace", &renameNoReplace},
                                                           {"renameByLinking", &renameByLinking},
                                                           {"renameNoReplaceDurably", &renameNoReplaceDurably}};
    for (const auto& [function, rename] : renames) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(function) + ": " + c.name);
            // A new folder for each case, because a rename that succeeds changes what the next one
            // would start from.
            const TempDir dir;
            makeEntry(dir, u"from"_s, c.from);
            makeEntry(dir, u"to"_s, c.to);
            EXPECT_EQ(errorOf([&] { rename(dir.filePath(u"from"_s), dir.filePath(QString::fromUtf8(c.target))); }),
                      c.error);
            EXPECT_EQ(contentsOf(dir.path()), c.after);
        }
    }
}

// The link and the unlink are two steps: when the second fails, the first is taken back, and the file stays
// under its old name alone.
TEST(FileSystemTest, ARenameThatCannotTakeTheFileFromItsFolderLeavesItThere) {
    const QList<std::pair<const char*, Rename>> renames = {{"renameNoReplace", &renameNoReplace},
                                                           {"renameByLinking", &renameByLinking}};
    for (const auto& [function, rename] : renames) {
        SCOPED_TRACE(function);
        const TempDir dir;
        dir.write(u"closed/from"_s, "mine");
        // A named object, so the folder stays closed through the checks below. Being declared
        // after dir, it is destroyed before it.
        const UnwritableFolder closed(dir.filePath(u"closed"_s));
        // Root, for one, is not held back by permission bits; the unlink would then succeed and
        // there would be no failure to look at. The skip ends the whole test, not just this round.
        if (!closed.isUnwritable()) GTEST_SKIP() << "no way to make a folder unwritable here";
        // The target lies in the open parent folder, so making the new link can succeed and only
        // taking the old name away fails. That is what forces the way back.
        const int error = errorOf([&] { rename(dir.filePath(u"closed/from"_s), dir.filePath(u"to"_s)); });
        // Permission bits give EACCES; a folder marked immutable gives EPERM on Linux.
        EXPECT_TRUE(error == EACCES || error == EPERM) << error;
        // No "to" is left here, which shows that the new link was removed again.
        EXPECT_EQ(contentsOf(dir.path()), (Contents{{"closed", "folder"}}));
        EXPECT_EQ(contentsOf(dir.filePath(u"closed"_s)), (Contents{{"from", "file:mine"}}));
    }
}

TEST(FileSystemTest, APathHasSomethingAtItWhenAnythingIsThereADanglingLinkToo) {
    const TempDir dir;
    dir.write(u"file"_s, "bytes");
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_s));
    makeLink(dir.filePath(u"dangling"_s), u"nowhere"_s);
    makeLink(dir.filePath(u"to-folder"_s), u"folder"_s);
    // A link to itself exists when looked at directly, but following it never ends. The same link
    // therefore serves as a taken path here and as an ELOOP error further down.
    makeLink(dir.filePath(u"loop"_s), u"loop"_s);
    struct Case {
        QString path;
        bool exists;
    };
    // The three "below" paths fail in different ways: a missing folder and a dangling link give
    // ENOENT, a plain file used as a folder gives ENOTDIR. All of them mean that nothing can be
    // there, so the answer is false and not an error.
    const QList<Case> cases = {
        {u"file"_s, true},           {u"folder"_s, true},      {u"dangling"_s, true},
        {u"to-folder"_s, true},      {u"loop"_s, true},        {u"missing"_s, false},
        {u"missing/below"_s, false}, {u"file/below"_s, false}, {u"dangling/below"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(pathExists(dir.filePath(c.path)), c.exists);
    }
    EXPECT_FALSE(pathExists(QString()));

    // A path that cannot be looked at is neither free nor taken.
    const QString looped = dir.filePath(u"loop/below"_s);
    // Common Linux file systems allow 255 bytes in one name, so 300 is refused by the system
    // before it can tell whether the entry exists.
    const QString tooLong = dir.filePath(QString(300, u'n'));
    EXPECT_EQ(errorOf([&] { pathExists(looped); }), ELOOP);
    EXPECT_EQ(errorOf([&] { pathExists(tooLong); }), ENAMETOOLONG);
}

TEST(FileSystemTest, ErrorsNameTheOperationThePathsAndTheSystemsReason) {
    const TempDir dir;
    const QString from = dir.write(u"from"_s, "mine");
    const QString to = dir.write(u"to"_s, "theirs");
    const QString missing = dir.filePath(u"missing"_s);
    const QString tooLong = dir.filePath(QString(300, u'n'));
    struct Case {
        const char* name;
        std::function<void()> call;
        int error;
        QString operation;
        QString path;
        QString target;
        QString text;
    };
    // The last case expects the temporary name: a durable write opens the path with .tmp added
    // first, so that is the path its error carries, not the one the caller passed. The target is
    // empty except for a rename, which has two paths.
    const QList<Case> cases = {
        {"a rename onto a file", [&] { renameNoReplace(from, to); }, EEXIST, u"rename"_s, from, to,
         u"Cannot rename "_s + from + u" to "_s + to + u": File exists"_s},
        {"an open of a missing file", [&] { UnixFile(missing, O_RDONLY); }, ENOENT, u"open"_s, missing, QString(),
         u"Cannot open "_s + missing + u": No such file or directory"_s},
        {"a look at a name too long", [&] { pathExists(tooLong); }, ENAMETOOLONG, u"look at"_s, tooLong, QString(),
         u"Cannot look at "_s + tooLong + u": File name too long"_s},
        {"a durable write into a missing folder", [&] { writeFileDurably(dir.filePath(u"missing/file"_s), "x"); },
         ENOENT, u"open"_s, dir.filePath(u"missing/file.tmp"_s), QString(),
         u"Cannot open "_s + dir.filePath(u"missing/file.tmp"_s) + u": No such file or directory"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "nothing thrown";
        } catch (const FsError& error) {
            EXPECT_EQ(error.errorNumber(), c.error);
            // Two error codes are equal only if number and category both match, so the same errno
            // in the system category would fail here.
            EXPECT_EQ(error.code(), std::error_code(c.error, std::generic_category()));
            EXPECT_EQ(error.operation(), c.operation);
            EXPECT_EQ(error.path(), c.path);
            EXPECT_EQ(error.target(), c.target);
            EXPECT_EQ(QString::fromUtf8(error.what()), c.text);
        }
    }
}

TEST(FileSystemTest, ADurableWriteReplacesTheFileWholeAndFollowsNoLeftoverLink) {
    const TempDir dir;
    // With no bits masked, the 0600 checked at the end must come from the mode argument. Under a
    // umask of 077 a file created with 0666 would end up as 0600 too and hide a lost argument.
    const ScopedUmask umask(0);
    const QString path = dir.write(u"identity"_s, "old");
    // What a crash left under the temporary name, here a link that leads elsewhere: it goes, unfollowed.
    const QString victim = dir.write(u"victim"_s, "untouched");
    // If the write went through this link, victim would hold "new" and the rename would turn
    // identity into a link.
    makeLink(path + u".tmp"_s, victim);
    writeFileDurably(path, "new", 0600);
    // The full listing also shows that the .tmp name is gone after the write.
    EXPECT_EQ(contentsOf(dir.path()), (Contents{{"identity", "file:new"}, {"victim", "file:untouched"}}));
    EXPECT_EQ(fileMode(path), 0600);
}

}  // namespace
}  // namespace tl::test
