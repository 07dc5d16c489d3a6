#include "app/core/diagnostics/log_export.h"

#include "app/core/diagnostics/log_format.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tl {
namespace {

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("%1 %2: %3").arg(what, path, reason).toStdString());
}

void writeReplacing(const QString& path, const QByteArray& bytes) {
    const QString temporary = path + QLatin1String(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot create"), temporary, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        const QString reason =
            file.error() != QFileDevice::NoError ? file.errorString() : QString::fromLocal8Bit(std::strerror(errno));
        file.close();
        QFile::remove(temporary);
        fail(QStringLiteral("cannot write"), temporary, reason);
    }
    file.close();
    // rename(2) replaces an existing file in one step.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        fail(QStringLiteral("cannot replace"), path, reason);
    }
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
    // The worker hands its failure back as it is (a thrown exception would reach us wrapped).
    QFuture<std::exception_ptr> writing = QtConcurrent::run([path, bytes]() -> std::exception_ptr {
        try {
            writeReplacing(path, bytes);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    if (const std::exception_ptr failure = co_await writing) std::rethrow_exception(failure);
}

}  // namespace tl
