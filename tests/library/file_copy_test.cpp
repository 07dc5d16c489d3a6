/*
 * Checks durable copies and SHA-256 digests on real files in a temporary folder, for success and
 * for failure. The operations are asynchronous tasks that runTask drives to their end, passing on
 * what they throw. A successful copy is judged by the target's bytes and digest, a failed one by
 * the system error code it carries.
 */
#include "app/core/fs/file_copy.h"
#include "app/core/utilities.h"
#include "tests/library/motion_fixtures.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace tl::test {
namespace {

using namespace Qt::StringLiterals;

TEST(FileCopyTest, CopiesAndHashesFilesWhole) {
    TempDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Larger than one chunk, and not a multiple of it.
    const Case cases[] = {{"empty", {}}, {"small", "abc"}, {"three chunks and a bit", filler(3 * 1048576 + 17, 9)}};
    for (const Case& c : cases) {
        const QString source = dir.write(u"source"_s, c.bytes);
        // An older, longer file at the target is replaced whole.
        const QString target = dir.write(u"target"_s, filler(4 * 1048576));
        // The old target holds 4194304 bytes and the largest source 3145745, so a tail left in
        // place would fail the comparison below.
        runTask(copyFileDurably(source, target));
        EXPECT_EQ(dir.read(u"target"_s), c.bytes) << c.name;
        EXPECT_EQ(runTask(fileSha256(target)), sha256Hex(c.bytes)) << c.name;
        // The copy that is read back gives the digest of what landed at the target.
        const QString checked = dir.write(u"checked"_s, filler(4 * 1048576));
        EXPECT_EQ(runTask(copyFileDurablyWithDigest(source, checked)), sha256Hex(c.bytes)) << c.name;
        EXPECT_EQ(dir.read(u"checked"_s), c.bytes) << c.name;
    }
    // A written-out digest holds fileSha256 against a value that sha256Hex did not compute.
    EXPECT_EQ(runTask(fileSha256(dir.write(u"empty"_s, {}))),
              u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);
}

TEST(FileCopyTest, FailuresCarryTheSystemError) {
    TempDir dir;
    const QString source = dir.write(u"source"_s, "bytes");
    // Takes tasks of different result types and returns the bare error code, or 0 when nothing was
    // thrown. Another type of exception passes through and fails the test.
    auto errorOf = [](auto task) {
        try {
            runTask(std::move(task));
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    };
    EXPECT_EQ(errorOf(copyFileDurably(dir.filePath(u"vanished"_s), dir.filePath(u"target"_s))), ENOENT);
    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"target"_s)));
    EXPECT_EQ(errorOf(fileSha256(dir.filePath(u"vanished"_s))), ENOENT);
    EXPECT_EQ(errorOf(copyFileDurably(source, dir.filePath(u"no-folder/target"_s))), ENOENT);
    EXPECT_EQ(errorOf(copyFileDurablyWithDigest(dir.filePath(u"vanished"_s), dir.filePath(u"checked"_s))), ENOENT);
    EXPECT_EQ(errorOf(copyFileDurablyWithDigest(source, dir.filePath(u"no-folder/target"_s))), ENOENT);

    const QString closed = dir.filePath(u"closed"_s);
    ASSERT_TRUE(QDir().mkpath(closed));
    UnwritableFolder unwritable(closed);
    // In a folder that stayed writable the copy could succeed and errorOf would return 0, so the
    // rest is skipped.
    if (!unwritable.isUnwritable()) GTEST_SKIP() << "no way to make a folder unwritable here";
    const int error = errorOf(copyFileDurably(source, closed + u"/target"_s));
    EXPECT_TRUE(error == EACCES || error == EPERM) << error;
}

}  // namespace
}  // namespace tl::test
