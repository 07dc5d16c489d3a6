/*
 * Gives the data of a record logged under `library`, failing the test unless the message came
 * exactly once and at the level asked for.
 */
#include "tests/library_ops/library_ops_fixture.h"

namespace tl::test {

LogFields LibraryOpsTest::onlyRecord(const LogCapture& log, const QString& message, LogLevel level) {
    const QList<LogRecord> records = log.matching(QStringLiteral("library"), message);
    EXPECT_EQ(records.size(), 1) << message.toStdString();
    if (records.size() != 1) return {};
    EXPECT_EQ(records.first().level, level) << message.toStdString();
    return records.first().data;
}

}  // namespace tl::test
