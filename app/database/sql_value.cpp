/*
 * Converts values between their C++ kinds and what SQLite stores, and writes them as text. A date
 * goes in as whole seconds through floorMilliseconds and storedSeconds and comes back through
 * dateFromStoredSeconds, so its fraction of a second is lost. Binding and text output each visit
 * the variant with one overload per kind.
 */
#include "app/database/sql_value.h"

#include <QStringList>

#include <sqlite3.h>

namespace tl {
namespace {

constexpr qint64 kMaxMilliseconds = 8640000000000000LL;

// C++ division drops the fraction toward zero, so a negative value with a remainder needs one
// less: -1500 by 1000 gives -1, corrected to -2. The divisor must be positive.
qint64 floorDiv(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

qint64 floorMilliseconds(const DateTime& value) { return floorDiv(value.micros, 1000); }

// The two steps round differently: -1999500 microseconds floor to -2000 ms and give -2 s, while
// -1500000 become -1500 ms and give -1 s.
qint64 storedSeconds(const DateTime& value) { return floorMilliseconds(value) / 1000; }

DateTime dateFromStoredSeconds(qint64 seconds) {
    // Both limits, 8640000000000 seconds either side of the epoch, are still accepted.
    if (seconds > kMaxMilliseconds / 1000 || seconds < -kMaxMilliseconds / 1000)
        throw std::range_error("Stored date is out of range: " + std::to_string(seconds));
    return DateTime::fromSeconds(seconds, false);
}

QString dateText(const DateTime& value) {
    QString text = value.toIso8601();
    const qsizetype separator = text.indexOf(QLatin1Char('T'));
    if (separator >= 0) text[separator] = QLatin1Char(' ');
    return text;
}

QString bytesText(const QByteArray& bytes) {
    QStringList parts;
    parts.reserve(bytes.size());
    // The cast keeps bytes from 0x80 up positive: 0x01 0xff reads "[1, 255]". No bytes read "[]".
    for (const char byte : bytes) parts << QString::number(static_cast<unsigned char>(byte));
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

// Text is neither quoted nor escaped, so the string "null" and SQL NULL look the same here.
QString sqlValueText(const SqlValue& value) {
    struct Visitor {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(const QString& text) const { return text; }
        QString operator()(qint64 number) const { return QString::number(number); }
        QString operator()(const DateTime& date) const { return dateText(date); }
        QString operator()(bool flag) const { return flag ? QStringLiteral("true") : QStringLiteral("false"); }
        QString operator()(const QByteArray& bytes) const { return bytesText(bytes); }
    };
    return std::visit(Visitor{}, value);
}

void bindSqlValue(sqlite3_stmt* statement, int index, const SqlValue& value) {
    struct Visitor {
        sqlite3_stmt* statement;
        int index;
        int operator()(std::monostate) const { return sqlite3_bind_null(statement, index); }
        int operator()(const QString& text) const {
            // This buffer is gone when the call returns, hence SQLITE_TRANSIENT, which makes
            // SQLite take its own copy.
            const QByteArray utf8 = text.toUtf8();
            return sqlite3_bind_text64(statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        int operator()(qint64 number) const { return sqlite3_bind_int64(statement, index, number); }
        int operator()(const DateTime& date) const { return sqlite3_bind_int64(statement, index, storedSeconds(date)); }
        int operator()(bool flag) const { return sqlite3_bind_int(statement, index, flag ? 1 : 0); }
        int operator()(const QByteArray& bytes) const {
            // A zero-length blob, never NULL, for empty bytes.
            if (bytes.isEmpty()) return sqlite3_bind_zeroblob(statement, index, 0);
            return sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                       SQLITE_TRANSIENT);
        }
    };
    const int rc = std::visit(Visitor{statement, index}, value);
    if (rc != SQLITE_OK)
        throw std::runtime_error(std::string("Binding parameter ") + std::to_string(index) +
                                 " failed: " + sqlite3_errstr(rc));
}

}  // namespace tl
