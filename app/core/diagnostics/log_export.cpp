#include "app/core/diagnostics/log_export.h"

#include "app/core/diagnostics/log_format.h"
#include "app/core/private_files.h"
#include "app/core/thread_pool.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace tl {
namespace {

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("%1 %2: %3").arg(what, path, reason).toStdString());
}

// Writes through a temporary file of its own next to `path`, synced and renamed over it on commit; any failure
// removes the temporary file and leaves `path` as it was.
void writeReplacing(const QString& path, const QByteArray& bytes) {
    const bool replacing = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(QStringLiteral("cannot create"), path, file.errorString());
    // A new export holds the whole log, so it is for its owner only; a file it replaces keeps its mode.
    if (!replacing && !makeFilePrivate(file)) fail(QStringLiteral("cannot restrict"), path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("cannot write"), path, file.errorString());
}

}  // namespace

QByteArray logExportText(const DiagnosticsInfo& info, const QList<LogRecord>& records, const DateTime& time,
                         const QLocale& locale) {
    QByteArray text = DiagnosticsInfo::header(info, time, locale).toUtf8();
    text += "\nrecords=" + QByteArray::number(records.size()) + "\n\n";
    for (const LogRecord& record : records) text += formatRecord(record).toUtf8() + '\n';
    return text;
}

QCoro::Task<void> writeLogExport(const QString& path, QByteArray bytes) {
    // A failure reaches the caller as it was thrown.
    QCoro::Task<void> writing = onThreadPool([path, bytes] { writeReplacing(path, bytes); });
    co_await std::move(writing);
}

}  // namespace tl
