#pragma once

#include "app/core/log_file_sink.h"
#include "app/core/log_record.h"
#include "tests/support/run_task.h"

#include <QList>

namespace tl::test {

// The log records written since it was made.
class ShellLog {
public:
    ShellLog() : start_(all().size()) {}
    QList<LogRecord> records() const { return all().mid(start_); }
    // "component message" of each new record, in order.
    QStringList lines() const {
        QStringList result;
        for (const LogRecord& record : records()) result.append(record.component + u' ' + record.message);
        return result;
    }

private:
    static QList<LogRecord> all() {
        runTask(LogFileSink::instance().waitForFlush());
        return runTask(LogFileSink::instance().readRecords());
    }
    qsizetype start_;
};

}  // namespace tl::test
