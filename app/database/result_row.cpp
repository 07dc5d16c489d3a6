/*
 * Reads the current row of an SQLite statement, leaving type conversion to SQLite's column
 * functions. Name lookups are cached: the first one reads the column names, and each table and
 * prefix pair then keeps its list of indexes for the following rows.
 */
#include "app/database/result_row.h"

#include "app/database/table_info.h"

#include <sqlite3.h>

namespace tl {

int ResultRow::columnCount() const { return sqlite3_column_count(statement_); }

int ResultRow::indexOf(const QString& name) const {
    if (!namesRead_) {
        const int count = columnCount();
        // Runs backwards so that the first of several equal names wins: for id, path, id the entry
        // for id is set to 2, then overwritten with 0.
        for (int i = count - 1; i >= 0; --i) names_.insert(QString::fromUtf8(sqlite3_column_name(statement_, i)), i);
        namesRead_ = true;
    }
    return names_.value(name, -1);
}

bool ResultRow::isNull(int index) const { return sqlite3_column_type(statement_, index) == SQLITE_NULL; }

QString ResultRow::text(int index) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    // The size is asked for after the text, since fetching the text may convert the value and
    // change its byte count.
    return QString::fromUtf8(data, sqlite3_column_bytes(statement_, index));
}

QByteArrayView ResultRow::utf8(int index) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    return {data, sqlite3_column_bytes(statement_, index)};
}

qint64 ResultRow::integer(int index) const { return sqlite3_column_int64(statement_, index); }

double ResultRow::real(int index) const { return sqlite3_column_double(statement_, index); }

QByteArray ResultRow::bytes(int index) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, index));
    const int size = sqlite3_column_bytes(statement_, index);
    // NULL and a zero-length blob both come back as an empty but non-null array.
    return size > 0 ? QByteArray(data, size) : QByteArray("");
}

DateTime ResultRow::date(int index) const { return dateFromStoredSeconds(integer(index)); }

bool ResultRow::boolean(int index) const { return integer(index) != 0; }

const std::vector<int>& ResultRow::columnIndexes(const TableInfo& table, const QString& keyPrefix) const {
    // Tables are matched by address, so a TableInfo must stay in place as long as this row object
    // uses it. The returned reference lasts until another table or prefix adds an entry.
    for (const Lookup& lookup : lookups_)
        if (lookup.table == &table && lookup.prefix == keyPrefix) return lookup.indexes;
    Lookup lookup{&table, keyPrefix, {}};
    lookup.indexes.reserve(table.columns.size());
    for (const ColumnInfo& column : table.columns) lookup.indexes.push_back(indexOf(keyPrefix + column.name));
    lookups_.push_back(std::move(lookup));
    return lookups_.back().indexes;
}

}  // namespace tl
