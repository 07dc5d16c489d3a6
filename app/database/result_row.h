#pragma once

#include "app/database/sql_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>
#include <type_traits>
#include <vector>

struct sqlite3_stmt;

namespace tl {

struct TableInfo;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The current result row of a statement, read by column index or by result column name. One object serves
// every row of its statement and remembers the name lookups it has made.
class ResultRow {
public:
    explicit ResultRow(sqlite3_stmt* statement) : statement_(statement) {}

    int columnCount() const;
    // The index of the result column of that name, or -1.
    int indexOf(const QString& name) const;

    bool isNull(int index) const;
    QString text(int index) const;
    // The text of a column as UTF-8, valid until the statement moves on.
    QByteArrayView utf8(int index) const;
    qint64 integer(int index) const;
    double real(int index) const;
    QByteArray bytes(int index) const;
    // Stored whole seconds read back as a local date-time.
    DateTime date(int index) const;
    // 0 is false, anything else true.
    bool boolean(int index) const;

    // The value of a column as T (QString, qint64, DateTime, bool, QByteArray, or an optional of one).
    // A missing column reads as NULL; NULL into a non-optional T throws NullValueError.
    template <typename T>
    T get(int index, const QString& nameForError = QString()) const {
        if (index < 0 || isNull(index)) {
            if constexpr (IsOptional<T>::value) {
                return std::nullopt;
            } else {
                throw NullValueError("Null value in column " + nameForError.toStdString());
            }
        } else if constexpr (IsOptional<T>::value) {
            return get<typename T::value_type>(index, nameForError);
        } else if constexpr (std::is_same_v<T, QString>) {
            return text(index);
        } else if constexpr (std::is_same_v<T, qint64>) {
            return integer(index);
        } else if constexpr (std::is_same_v<T, DateTime>) {
            return date(index);
        } else if constexpr (std::is_same_v<T, bool>) {
            return boolean(index);
        } else {
            static_assert(std::is_same_v<T, QByteArray>, "unsupported column type");
            return bytes(index);
        }
    }
    template <typename T>
    T get(const QString& name) const {
        return get<T>(indexOf(name), name);
    }

    // For each column of the table, the index of the result column named `keyPrefix` + column name (-1 when
    // there is none). Worked out once per table and prefix.
    const std::vector<int>& columnIndexes(const TableInfo& table, const QString& keyPrefix) const;

private:
    sqlite3_stmt* statement_;
    mutable QHash<QString, int> names_;
    mutable bool namesRead_ = false;
    struct Lookup {
        const TableInfo* table;
        QString prefix;
        std::vector<int> indexes;
    };
    mutable std::vector<Lookup> lookups_;
};

}  // namespace tl
