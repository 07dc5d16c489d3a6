#pragma once

#include "app/core/date_time.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace tl {

// The five kinds of value that the database columns hold.
enum class ValueKind { text, integer, dateTime, boolean, bytes };

// A value bound to a statement parameter; std::monostate is SQL NULL. Dates and booleans keep their own
// kind until they are bound, where they become whole seconds and 0/1.
using SqlValue = std::variant<std::monostate, QString, qint64, DateTime, bool, QByteArray>;
using SqlArgs = std::vector<SqlValue>;

// A read that meets NULL in a column that cannot hold it.
class NullValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whole seconds since the epoch as stored: the milliseconds (floored) divided by 1000 toward zero.
qint64 storedSeconds(const DateTime& value);
// The local date-time of stored seconds; throws std::range_error beyond +-8.64e15 milliseconds.
DateTime dateFromStoredSeconds(qint64 seconds);
// Milliseconds since the epoch rounded toward the earlier millisecond.
qint64 floorMilliseconds(const DateTime& value);

// Text forms used by the row and change-set texts.
QString dateText(const DateTime& value);
QString bytesText(const QByteArray& bytes);
QString sqlValueText(const SqlValue& value);

// Binds one value to a parameter (1-based) after the storage conversion.
void bindSqlValue(sqlite3_stmt* statement, int index, const SqlValue& value);

}  // namespace tl
