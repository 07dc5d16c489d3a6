/*
 * Turns table descriptions into SQL and checks a write against them before it reaches the
 * database. Each column renders its own definition, and the table joins these with its key into
 * one CREATE statement. The integrity check walks the same columns, matches them by SQL name with
 * the values to be written and collects failures under the field name, from which the refusal
 * message is built.
 */
#include "app/database/table_info.h"

#include <QStringList>

#include <algorithm>

namespace tl {
namespace {

QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

}  // namespace

QString ColumnInfo::sqlType() const {
    switch (kind) {
        case ValueKind::text:
            return QStringLiteral("TEXT");
        case ValueKind::bytes:
            return QStringLiteral("BLOB");
        case ValueKind::integer:
        case ValueKind::dateTime:
        case ValueKind::boolean:
            break;
    }
    return QStringLiteral("INTEGER");
}

QString ColumnInfo::definition() const {
    // NULL or NOT NULL is written out in both cases; the optional parts then follow in a fixed
    // order. A boolean column named done gives "done" INTEGER NOT NULL CHECK ("done" IN (0, 1)).
    QString text = quoted(name) + QLatin1Char(' ') + sqlType() +
                   (nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    if (hasDefault()) text += QStringLiteral(" DEFAULT ") + defaultLiteral;
    if (unique) text += QStringLiteral(" UNIQUE");
    if (kind == ValueKind::boolean) text += QStringLiteral(" CHECK (%1 IN (0, 1))").arg(quoted(name));
    return text;
}

// The pointers refer into `columns`, so they hold only while this table lives and its column list
// is unchanged. Key order is the declared order of the columns.
std::vector<const ColumnInfo*> TableInfo::primaryKey() const {
    std::vector<const ColumnInfo*> key;
    for (const ColumnInfo& column : columns)
        if (column.primaryKey) key.push_back(&column);
    return key;
}

const ColumnInfo* TableInfo::column(const QString& columnName) const {
    const auto found = std::find_if(columns.begin(), columns.end(),
                                    [&columnName](const ColumnInfo& column) { return column.name == columnName; });
    return found == columns.end() ? nullptr : &*found;
}

QString TableInfo::createStatement() const {
    QStringList definitions, key;
    for (const ColumnInfo& column : columns) definitions << column.definition();
    for (const ColumnInfo* column : primaryKey()) key << quoted(column->name);
    // The three texts go in through one `arg` call, which substitutes in a single pass, so a
    // percent sequence inside a default literal is not taken for a placeholder.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2, PRIMARY KEY (%3));")
        .arg(quoted(name), definitions.join(QLatin1String(", ")), key.join(QLatin1String(", ")));
}

IntegrityReport IntegrityReport::check(const TableInfo& table, const ColumnValues& values, bool forInsert) {
    IntegrityReport report;
    for (const ColumnInfo& column : table.columns) {
        const auto entry = std::find_if(values.begin(), values.end(),
                                        [&column](const auto& value) { return value.first == column.name; });
        if (entry != values.end()) {
            // An explicit null is refused even where the column has a default, because SQL applies
            // a default only to a column left out of the insert. An absent column matters for
            // inserts alone; an update may omit it.
            if (std::holds_alternative<std::monostate>(entry->second) && !column.nullable)
                report.failures_.emplace_back(column.field, kNotNullable);
        } else if (forInsert && column.requiredOnInsert()) {
            report.failures_.emplace_back(column.field, kRequired);
        }
    }
    return report;
}

QString IntegrityReport::refusalMessage(const QString& inputText) const {
    QString message = QStringLiteral("Sorry, ") + inputText + QStringLiteral(" cannot be used for that because: \n");
    for (const auto& [field, failure] : failures_)
        message += QStringLiteral("• ") + field + QStringLiteral(": ") + failure + QLatin1Char('\n');
    return message;
}

}  // namespace tl
