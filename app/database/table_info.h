#pragma once

#include "app/database/sql_value.h"

#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

namespace tl {

// The ordered column map of a write: column name and the value bound for it.
using ColumnValues = std::vector<std::pair<QString, SqlValue>>;

// One column of a table as the schema declares it.
struct ColumnInfo {
    QString name;   // SQL name, snake_case
    QString field;  // field name of rows and change sets, lowerCamelCase
    ValueKind kind = ValueKind::text;
    bool nullable = false;
    bool unique = false;
    bool primaryKey = false;
    QString defaultLiteral;  // empty when the column has no default

    QString sqlType() const;
    bool hasDefault() const { return !defaultLiteral.isEmpty(); }
    // Neither nullable nor defaulted: an insert must give it.
    bool requiredOnInsert() const { return !nullable && !hasDefault(); }
    // `"name" TYPE NOT NULL [DEFAULT x] [constraint]`, as CREATE TABLE and ADD COLUMN write it.
    QString definition() const;
};

// A table: its name, its columns in declared order and its primary key in key order.
struct TableInfo {
    QString name;
    std::vector<ColumnInfo> columns;

    std::vector<const ColumnInfo*> primaryKey() const;
    const ColumnInfo* column(const QString& name) const;
    // CREATE TABLE IF NOT EXISTS "name" (definitions, PRIMARY KEY (...));
    QString createStatement() const;
};

// The write that an integrity check refused.
class InvalidChangeSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Failures of a change set's integrity check, by field, in column order.
class IntegrityReport {
public:
    static inline const QString kNotNullable = QStringLiteral(
        "This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.");
    static inline const QString kRequired = QStringLiteral("This value was required, but isn't present");

    // Checks a column map (nulls kept) against the table.
    static IntegrityReport check(const TableInfo& table, const ColumnValues& values, bool forInsert);

    bool isValid() const { return failures_.empty(); }
    const std::vector<std::pair<QString, QString>>& failures() const { return failures_; }
    // "Sorry, <input> cannot be used for that because: " and one "• field: failure" line per failure.
    QString refusalMessage(const QString& inputText) const;

    template <typename Input>
    void refuseIfInvalid(const Input& input) const {
        if (!isValid()) throw InvalidChangeSetError(refusalMessage(input.toString()).toStdString());
    }

private:
    std::vector<std::pair<QString, QString>> failures_;
};

}  // namespace tl
