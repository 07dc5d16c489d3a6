#pragma once

#include "app/core/log_record.h"
#include "app/database/database_connection.h"
#include "app/database/library_database.h"
#include "app/database/library_tables.h"
#include "app/database/upload_session.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tl::test {

// The log records written after the capture was made (the process log is shared by the tests of one run).
class LogCapture {
public:
    LogCapture();
    QList<LogRecord> records() const;
    // The new records of one component and message.
    QList<LogRecord> matching(const QString& component, const QString& message) const;

private:
    qsizetype start_ = 0;
};

QString dataValue(const LogRecord& record, const QString& key);

// Sets the immutable flag on a file (which keeps even root from writing it) and clears it again at the end.
// `active` is false where the flag cannot be set (not root, or a file system without it).
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool active() const { return active_; }

private:
    QString path_;
    bool active_ = false;
};

// A library database file at `folder`/.tessaline/library.db opened through a connection on this thread.
std::unique_ptr<DatabaseConnection> openLibraryConnection(const QString& folder);

// Runs SQL on a file with a plain connection of its own (no opening sequence), for fixtures and checks.

void execRaw(const QString& file, const QString& sql);
qint64 rawInteger(const QString& file, const QString& sql);
QStringList rawTexts(const QString& file, const QString& sql);

}  // namespace tl::test
