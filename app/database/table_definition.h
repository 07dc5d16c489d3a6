#pragma once

// The machinery that turns one description per table into its row class, its change set (`...Companion`)
// and its table class. A description lists the columns in declared order:
//
//     #define TL_DEVICE_FOLDERS_COLUMNS(X)
//         X(deviceId, "device_id", KeyText)
//         X(folder, "folder", UniqueText)
//
// and TL_DECLARE_TABLE / TL_DEFINE_TABLE expand it into the classes and their operations. Everything that
// depends on the columns (CREATE text, row mapping, text forms, equality, hash, JSON, column maps, integrity
// checks) is derived from that one list.

#include "app/core/json.h"
#include "app/database/change_value.h"
#include "app/database/result_row.h"
#include "app/database/table_info.h"

#include <QHashFunctions>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>

namespace tl {

namespace column_flag {
inline constexpr unsigned key = 1;
inline constexpr unsigned nullable = 2;
inline constexpr unsigned unique = 4;
inline constexpr unsigned defaultFalse = 8;
}  // namespace column_flag

// The C++ type of each value kind, in the order of ValueKind.
template <ValueKind K>
using ValueOfKind =
    std::tuple_element_t<static_cast<std::size_t>(K), std::tuple<QString, qint64, DateTime, bool, QByteArray>>;

// A field of an insert form that must be given: it has no default constructor, so leaving it out of a
// designated initializer does not compile.
template <typename T>
class Required {
public:
    Required() = delete;
    template <typename U>
    requires std::constructible_from<T, U&&> Required(U&& value) : value_(std::forward<U>(value)) {}
    const T& value() const { return value_; }

private:
    T value_;
};

// The type of one column: its kind and flags.
template <ValueKind K, unsigned Flags = 0>
struct ColumnType {
    static constexpr ValueKind kind = K;
    static constexpr bool isKey = (Flags & column_flag::key) != 0;
    static constexpr bool isNullable = (Flags & column_flag::nullable) != 0;
    static constexpr bool isUnique = (Flags & column_flag::unique) != 0;
    static constexpr bool hasDefaultFalse = (Flags & column_flag::defaultFalse) != 0;
    static constexpr bool requiredOnInsert = !isNullable && !hasDefaultFalse;

    using Value = ValueOfKind<K>;
    // The field of a row.
    using Field = std::conditional_t<isNullable, std::optional<Value>, Value>;
    // The field of a change set's insert form.
    using InsertField = std::conditional_t<requiredOnInsert, Required<Value>, ChangeValue<Value>>;
};

// The column types that the table descriptions use.
using KeyText = ColumnType<ValueKind::text, column_flag::key>;
using Text = ColumnType<ValueKind::text>;
using UniqueText = ColumnType<ValueKind::text, column_flag::unique>;
using NullableText = ColumnType<ValueKind::text, column_flag::nullable>;
using Integer = ColumnType<ValueKind::integer>;
using UniqueInteger = ColumnType<ValueKind::integer, column_flag::unique>;
using Date = ColumnType<ValueKind::dateTime>;
using NullableDate = ColumnType<ValueKind::dateTime, column_flag::nullable>;
using Boolean = ColumnType<ValueKind::boolean>;
using BooleanDefaultFalse = ColumnType<ValueKind::boolean, column_flag::defaultFalse>;
using Bytes = ColumnType<ValueKind::bytes>;

// One column of a description, with the members that hold it in the row and in the change set.
template <typename Type, typename Row, typename Companion>
struct ColumnRef {
    using ColumnTypeT = Type;
    const char* field;
    const char* name;
    typename Type::Field Row::*rowMember;
    ChangeValue<typename Type::Value> Companion::*companionMember;
};

// The column list of a table class, specialised by TL_DEFINE_TABLE.
template <typename Table>
struct TableColumns;

template <typename Table>
const TableInfo& tableInfoOf();

namespace table_detail {

template <typename T>
SqlValue toSqlValue(const T& value) {
    return SqlValue(value);
}
template <typename T>
SqlValue toSqlValue(const std::optional<T>& value) {
    return value ? SqlValue(*value) : SqlValue();
}

template <typename T>
Json toJsonValue(const T& value) {
    if constexpr (std::is_same_v<T, QString>) {
        return toStd(value);
    } else if constexpr (std::is_same_v<T, DateTime>) {
        return floorMilliseconds(value);
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        Json bytes = Json::array();
        for (const char byte : value) bytes.push_back(static_cast<unsigned char>(byte));
        return bytes;
    } else {
        return value;
    }
}
template <typename T>
Json toJsonValue(const std::optional<T>& value) {
    return value ? toJsonValue(*value) : Json(nullptr);
}

template <typename T>
size_t hashValue(const T& value, size_t seed) {
    if constexpr (std::is_same_v<T, DateTime>) {
        return qHashMulti(seed, value.micros, value.utc);
    } else {
        using ::qHash;  // fundamental types have no associated namespace
        return qHash(value, seed);
    }
}
template <typename T>
size_t hashValue(const std::optional<T>& value, size_t seed) {
    return value ? hashValue(*value, seed) : ::qHash(0, seed);
}

// A field of the insert form as the change set's field: a required value becomes present.
template <typename T>
ChangeValue<T> insertChange(const Required<T>& field) {
    return ChangeValue<T>(field.value());
}
template <typename T>
ChangeValue<T> insertChange(const ChangeValue<T>& field) {
    return field;
}

// One field of a row read from its result column; NULL or no column fails unless the field is optional.
template <typename Field>
Field readField(const ResultRow& row, int index, const QString& keyPrefix, const ColumnInfo& column) {
    if constexpr (!IsOptional<Field>::value) {
        if (index < 0 || row.isNull(index))
            throw NullValueError((QStringLiteral("Null value in column ") + keyPrefix + column.name).toStdString());
    }
    return row.get<Field>(index);
}

template <typename Table, std::size_t... I>
typename Table::Row mapRowAt(const ResultRow& row, const QString& keyPrefix, std::index_sequence<I...>) {
    const TableInfo& info = tableInfoOf<Table>();
    const std::vector<int>& indexes = row.columnIndexes(info, keyPrefix);
    using Columns = decltype(TableColumns<Table>::columns);
    return typename Table::Row{readField<typename std::tuple_element_t<I, Columns>::ColumnTypeT::Field>(
        row, indexes[I], keyPrefix, info.columns[I])...};
}

}  // namespace table_detail

// The description of a table as data, made once.
template <typename Table>
const TableInfo& tableInfoOf() {
    static const TableInfo info = [] {
        TableInfo table;
        table.name = QString::fromLatin1(Table::tableName);
        std::apply(
            [&table](const auto&... columns) {
                (table.columns.push_back(ColumnInfo{
                     QString::fromLatin1(columns.name), QString::fromLatin1(columns.field),
                     std::remove_cvref_t<decltype(columns)>::ColumnTypeT::kind,
                     std::remove_cvref_t<decltype(columns)>::ColumnTypeT::isNullable,
                     std::remove_cvref_t<decltype(columns)>::ColumnTypeT::isUnique,
                     std::remove_cvref_t<decltype(columns)>::ColumnTypeT::isKey,
                     std::remove_cvref_t<decltype(columns)>::ColumnTypeT::hasDefaultFalse ? QStringLiteral("0")
                                                                                          : QString()}),
                 ...);
            },
            TableColumns<Table>::columns);
        return table;
    }();
    return info;
}

// `map`: the row object of a result row; the key prefix is the table prefix and a dot when a prefix is given.
template <typename Table>
typename Table::Row mapRow(const ResultRow& row, const std::optional<QString>& prefix) {
    return table_detail::mapRowAt<Table>(
        row, prefix ? *prefix + QLatin1Char('.') : QString(),
        std::make_index_sequence<std::tuple_size_v<decltype(TableColumns<Table>::columns)>>());
}

// "ClassName(field: value, ...)" of a row.
template <typename Table>
QString rowText(const typename Table::Row& row, const char* className) {
    QStringList entries;
    std::apply(
        [&](const auto&... columns) {
            ((entries << QString::fromLatin1(columns.field) + QStringLiteral(": ") +
                             sqlValueText(table_detail::toSqlValue(row.*(columns.rowMember)))),
             ...);
        },
        TableColumns<Table>::columns);
    return QString::fromLatin1(className) + QLatin1Char('(') + entries.join(QLatin1String(", ")) + QLatin1Char(')');
}

template <typename Table>
Json rowJson(const typename Table::Row& row) {
    Json json = Json::object();
    std::apply(
        [&](const auto&... columns) {
            ((json[columns.field] = table_detail::toJsonValue(row.*(columns.rowMember))), ...);
        },
        TableColumns<Table>::columns);
    return json;
}

template <typename Table>
size_t rowHash(const typename Table::Row& row, size_t seed) {
    std::apply([&](const auto&... columns) { ((seed = table_detail::hashValue(row.*(columns.rowMember), seed)), ...); },
               TableColumns<Table>::columns);
    return seed;
}

// Every column of a row; a null nullable field only when nulls are kept.
template <typename Table>
ColumnValues rowColumnValues(const typename Table::Row& row, bool dropNulls) {
    ColumnValues values;
    std::apply(
        [&](const auto&... columns) {
            (([&] {
                 SqlValue value = table_detail::toSqlValue(row.*(columns.rowMember));
                 if (!dropNulls || !std::holds_alternative<std::monostate>(value))
                     values.emplace_back(QString::fromLatin1(columns.name), std::move(value));
             }()),
             ...);
        },
        TableColumns<Table>::columns);
    return values;
}

// The present fields of a change set, a present null included.
template <typename Table>
ColumnValues companionColumnValues(const typename Table::Companion& changes) {
    ColumnValues values;
    std::apply(
        [&](const auto&... columns) {
            (([&] {
                 const auto& change = changes.*(columns.companionMember);
                 if (change.present())
                     values.emplace_back(QString::fromLatin1(columns.name), table_detail::toSqlValue(change.value()));
             }()),
             ...);
        },
        TableColumns<Table>::columns);
    return values;
}

template <typename Table>
QString companionText(const typename Table::Companion& changes, const char* className) {
    QStringList entries;
    std::apply(
        [&](const auto&... columns) {
            ((entries << QString::fromLatin1(columns.field) + QStringLiteral(": ") +
                             (changes.*(columns.companionMember)).toString()),
             ...);
        },
        TableColumns<Table>::columns);
    entries << QStringLiteral("rowid: ") + changes.rowid.toString();
    return QString::fromLatin1(className) + QLatin1Char('(') + entries.join(QLatin1String(", ")) + QLatin1Char(')');
}

}  // namespace tl

// ---- Expansion macros -------------------------------------------------------------------------------------

#define TL_ROW_FIELD(field, sqlName, Type) ::tl::Type::Field field;
#define TL_COMPANION_FIELD(field, sqlName, Type) ::tl::ChangeValue<::tl::Type::Value> field = {};
// Optional fields of the insert form default to absent; required ones have no default, so leaving one out
// does not compile.
#define TL_INSERT_FIELD(field, sqlName, Type)               \
    ::tl::Type::InsertField field TL_INSERT_DEFAULT_##Type; \
    static_assert(::tl::Type::requiredOnInsert ==           \
                  std::is_same_v<::tl::Type::InsertField, ::tl::Required<::tl::Type::Value>>);
#define TL_INSERT_DEFAULT_KeyText
#define TL_INSERT_DEFAULT_Text
#define TL_INSERT_DEFAULT_UniqueText
#define TL_INSERT_DEFAULT_Integer
#define TL_INSERT_DEFAULT_UniqueInteger
#define TL_INSERT_DEFAULT_Date
#define TL_INSERT_DEFAULT_Boolean
#define TL_INSERT_DEFAULT_Bytes
#define TL_INSERT_DEFAULT_NullableText = {}
#define TL_INSERT_DEFAULT_NullableDate = {}
#define TL_INSERT_DEFAULT_BooleanDefaultFalse = {}
#define TL_ASSIGN_INSERT(field, sqlName, Type) changes.field = ::tl::table_detail::insertChange(values.field);
#define TL_COLUMN_REF(field, sqlName, Type) \
    ::tl::ColumnRef<::tl::Type, RowT, CompanionT>{#field, sqlName, &RowT::field, &CompanionT::field},

// Declares the row class `RowName`, the change set `PluralCompanion` and the table class `PluralTable`.
// ROW_EXTRA is inserted into the row class (further members of that row, or nothing).
#define TL_DECLARE_TABLE(Plural, RowName, sqlName, COLUMNS, ROW_EXTRA)                                       \
    struct Plural##Table;                                                                                    \
    struct RowName {                                                                                         \
        using Table = Plural##Table;                                                                         \
        COLUMNS(TL_ROW_FIELD)                                                                                \
        QString toString() const;                                                                            \
        ::tl::Json toJson() const;                                                                           \
        bool operator==(const RowName&) const = default;                                                     \
        ROW_EXTRA                                                                                            \
    };                                                                                                       \
    size_t qHash(const RowName& row, size_t seed = 0);                                                       \
    struct Plural##Companion {                                                                               \
        using Table = Plural##Table;                                                                         \
        COLUMNS(TL_COMPANION_FIELD)                                                                          \
        ::tl::ChangeValue<qint64> rowid = {};                                                                \
        /* The insert form: required fields as plain values, the others optional. */                         \
        struct Insert {                                                                                      \
            COLUMNS(TL_INSERT_FIELD)                                                                         \
        };                                                                                                   \
        static Plural##Companion insert(const Insert& values);                                               \
        /* The ordered column map of the present fields; nulls are always kept. */                           \
        ::tl::ColumnValues columnValues(bool dropNulls = true) const;                                        \
        QString toString() const;                                                                            \
        bool operator==(const Plural##Companion& other) const;                                               \
    };                                                                                                       \
    struct Plural##Table {                                                                                   \
        using Row = RowName;                                                                                 \
        using Companion = Plural##Companion;                                                                 \
        static constexpr const char* tableName = sqlName;                                                    \
        static const ::tl::TableInfo& info();                                                                \
        static RowName map(const ::tl::ResultRow& row, const std::optional<QString>& prefix = std::nullopt); \
        /* The integrity check of a write input: a change set, or a row that can be written whole. */        \
        template <typename Input>                                                                            \
        static ::tl::IntegrityReport checkChangeSet(const Input& input, bool forInsert = false) {            \
            return ::tl::IntegrityReport::check(info(), input.columnValues(true), forInsert);                \
        }                                                                                                    \
        static void assignInsert(Plural##Companion& changes, const Plural##Companion::Insert& values);       \
    };                                                                                                       \
    template <>                                                                                              \
    struct TableColumns<Plural##Table> {                                                                     \
        using RowT = RowName;                                                                                \
        using CompanionT = Plural##Companion;                                                                \
        static constexpr auto columns = std::tuple{COLUMNS(TL_COLUMN_REF)};                                  \
    };

// Defines the operations declared by TL_DECLARE_TABLE.
#define TL_DEFINE_TABLE(Plural, RowName, COLUMNS)                                                                    \
    QString RowName::toString() const { return rowText<Plural##Table>(*this, #RowName); }                            \
    Json RowName::toJson() const { return rowJson<Plural##Table>(*this); }                                           \
    size_t qHash(const RowName& row, size_t seed) { return rowHash<Plural##Table>(row, seed); }                      \
    Plural##Companion Plural##Companion::insert(const Insert& values) {                                              \
        Plural##Companion changes;                                                                                   \
        Plural##Table::assignInsert(changes, values);                                                                \
        return changes;                                                                                              \
    }                                                                                                                \
    ColumnValues Plural##Companion::columnValues(bool) const { return companionColumnValues<Plural##Table>(*this); } \
    QString Plural##Companion::toString() const { return companionText<Plural##Table>(*this, #Plural "Companion"); } \
    bool Plural##Companion::operator==(const Plural##Companion& other) const {                                       \
        return columnValues() == other.columnValues();                                                               \
    }                                                                                                                \
    const TableInfo& Plural##Table::info() { return tableInfoOf<Plural##Table>(); }                                  \
    RowName Plural##Table::map(const ResultRow& row, const std::optional<QString>& prefix) {                         \
        return mapRow<Plural##Table>(row, prefix);                                                                   \
    }                                                                                                                \
    void Plural##Table::assignInsert(Plural##Companion& changes, const Plural##Companion::Insert& values) {          \
        COLUMNS(TL_ASSIGN_INSERT)                                                                                    \
    }
