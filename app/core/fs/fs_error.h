#pragma once

#include <QString>

#include <system_error>

namespace tl {

// A file-system call that failed: the system's error (errno), what was being done and the path, and for a
// rename the path it went to. It reads "Cannot <operation> <path>[ to <target>]: <the system's description>",
// as logs and error answers show it ("Cannot rename a.part to b.JPG: File exists"). Being a std::system_error,
// its code compares with std::errc and code that catches std::system_error catches it too.
class FsError : public std::system_error {
public:
    // `operation` is the verb phrase that follows "Cannot" ("open", "read the status of", "rename").
    FsError(int error, const char* operation, const QString& path, const QString& target = {});

    int errorNumber() const { return code().value(); }
    const QString& operation() const { return operation_; }
    const QString& path() const { return path_; }
    // Empty unless the operation took a second path.
    const QString& target() const { return target_; }

private:
    QString operation_;
    QString path_;
    QString target_;
};

}  // namespace tl
