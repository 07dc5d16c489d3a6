#pragma once

#include "app/database/result_row.h"
#include "app/database/sql_value.h"
#include "app/database/sqlite_handle.h"
#include "app/database/table_info.h"
#include "engine/threads/thread_affinity.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tl {

class DatabaseConnection;

// The stored version as read when the file was opened (none for a new file) and the current version.
struct OpeningDetails {
    std::optional<int> versionBefore;
    int versionNow = 0;
};

// What a database needs to open a file: its tables in creation order, its current version and its hooks.
struct DatabaseSchema {
    std::vector<const TableInfo*> tables;
    int currentVersion = 0;
    std::function<void(DatabaseConnection&, int from, int to)> upgrade;
    // Runs on every opening after the version is in place; may be empty.
    std::function<void(DatabaseConnection&, const OpeningDetails&)> beforeOpen;
};

// How a job runs: a read may not write; a write runs its statements one by one; a transaction runs the
// whole job between BEGIN IMMEDIATE and COMMIT.
enum class JobKind { read, write, transaction };

// One SQLite connection and everything that runs on it. It belongs to the thread that made it (a database's
// worker, or a test's own thread), which alone uses it and lets it go; the checks say so. The file is opened, created or upgraded by `open`, which every job
// calls first.
class DatabaseConnection {
public:
    DatabaseConnection(QString file, const DatabaseSchema& schema);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    const QString& file() const { return file_; }
    const DatabaseSchema& schema() const { return schema_; }
    bool isOpen() const { return db_ != nullptr; }

    // Opens the file and runs the opening sequence unless that has already succeeded. The creation or
    // upgrade steps and the new version commit together, so a failure or a crash leaves the old version.
    void open();

    // Runs one statement with bound values and gives the number of rows it changed.
    int execute(const QString& sql, const SqlArgs& args = {});
    // Runs one statement and calls `onRow` for each result row.
    void query(const QString& sql, const SqlArgs& args, const std::function<void(const ResultRow&)>& onRow);
    // The first column of the first result row; none when there is no row or the value is NULL.
    template <typename T>
    std::optional<T> queryValue(const QString& sql, const SqlArgs& args = {}) {
        std::optional<T> value;
        bool first = true;
        query(sql, args, [&](const ResultRow& row) {
            if (first) value = row.get<std::optional<T>>(0);
            first = false;
        });
        return value;
    }
    // The rows of a statement over a table's columns (with the table prefix when the columns are named so).
    template <typename Table>
    QList<typename Table::Row> queryRows(const QString& sql, const SqlArgs& args = {},
                                         const std::optional<QString>& prefix = std::nullopt) {
        QList<typename Table::Row> rows;
        query(sql, args, [&](const ResultRow& row) { rows.append(Table::map(row, prefix)); });
        return rows;
    }

    // SELECT * FROM the table, followed by `clauses` ("WHERE key = ?", "ORDER BY rowid LIMIT ?").
    template <typename Table>
    QList<typename Table::Row> select(const QString& clauses = {}, const SqlArgs& args = {}) {
        return queryRows<Table>(selectSql(Table::info(), clauses), args);
    }
    // As select, for at most one row; more than one is an error.
    template <typename Table>
    std::optional<typename Table::Row> selectOne(const QString& clauses = {}, const SqlArgs& args = {}) {
        std::optional<typename Table::Row> found;
        query(selectSql(Table::info(), clauses), args, [&](const ResultRow& row) {
            if (found) throw std::logic_error("Expected at most one row, but got more");
            found = Table::map(row);
        });
        return found;
    }

    // The write kinds. Each runs the table's integrity check first and refuses an invalid input with
    // InvalidChangeSetError before any statement is built.
    // A new row; a key conflict fails.
    template <typename Input>
    void insert(const Input& input) {
        refuseInvalid(input, true);
        runInsert(Input::Table::info(), input.columnValues(true), InsertMode::insert);
    }
    // A new row, or nothing when it would break a constraint; gives whether the row was inserted.
    template <typename Input>
    bool insertOrIgnore(const Input& input) {
        refuseInvalid(input, true);
        return runInsert(Input::Table::info(), input.columnValues(true), InsertMode::insertOrIgnore) > 0;
    }
    // A new row, or on a primary-key conflict the given columns of the stored row.
    template <typename Input>
    void upsert(const Input& input) {
        refuseInvalid(input, true);
        runInsert(Input::Table::info(), input.columnValues(true), InsertMode::upsert);
    }
    // The present columns of the rows that `where` chooses (every row when it is empty); gives the rows
    // changed. A change set without present fields writes nothing.
    template <typename Companion>
    int update(const Companion& changes, const QString& where, const SqlArgs& args = {}) {
        refuseInvalid(changes, false);
        return runUpdate(Companion::Table::info(), changes.columnValues(true), where, args);
    }
    // Every non-key column of the stored row with the same key, nulls included; gives whether a row was
    // updated.
    template <typename Row>
    bool replace(const Row& row) {
        refuseInvalid(row, true);
        return runReplace(Row::Table::info(), row.columnValues(false));
    }
    // DELETE FROM the table WHERE `where` (every row when it is empty); gives the rows deleted.
    template <typename Table>
    int deleteWhere(const QString& where = {}, const SqlArgs& args = {}) {
        return execute(deleteSql(Table::info(), where), args);
    }

    // Schema steps of the opening sequence.
    void createTableIfMissing(const TableInfo& table);
    void addColumn(const TableInfo& table, const QString& column);

    // Runs `body` in a transaction, or within the one already open (it then commits or rolls back with it).
    // A failure rolls the outermost transaction back and is passed on.
    template <typename F>
    std::invoke_result_t<F&> transaction(F&& body) {
        if (inTransaction()) return body();
        begin();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                body();
                commit();
            } else {
                auto result = body();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    bool inTransaction() const;

    // Runs a script that changes only this connection's TEMP objects, all of it or nothing. It may run in a
    // read job, a statement of it that would change the file is refused, and its changes are not announced.
    void changeTempObjects(const QString& script);

    // Runs one job's body: opens the file, then runs the body as `kind` says. `changedTables` receives the
    // tables whose rows the job changed and committed, also when the body fails.
    void runJob(JobKind kind, const std::function<void()>& body, QSet<QString>& changedTables);

    sqlite3* handle() const;

private:
    struct Prepared;
    class Use;
    enum class InsertMode { insert, insertOrIgnore, upsert };

    template <typename Input>
    void refuseInvalid(const Input& input, bool forInsert) {
        Input::Table::checkChangeSet(input, forInsert).refuseIfInvalid(input);
    }
    static QString selectSql(const TableInfo& table, const QString& clauses);
    static QString deleteSql(const TableInfo& table, const QString& where);
    int runInsert(const TableInfo& table, const ColumnValues& values, InsertMode mode);
    int runUpdate(const TableInfo& table, const ColumnValues& values, const QString& where, const SqlArgs& args);
    bool runReplace(const TableInfo& table, const ColumnValues& values);
    int run(const QString& sql, const SqlArgs& args, const std::function<void(const ResultRow&)>* onRow);
    std::shared_ptr<Prepared> acquire(const QString& sql);
    void runOpeningSequence();
    void begin();
    void commit();
    void rollback();
    void closeHandle();
    static int authorize(void* self, int action, const char* first, const char* second, const char* database,
                         const char* trigger);

    QString file_;
    const DatabaseSchema& schema_;
    SqliteHandle db_;
    QHash<QString, std::shared_ptr<Prepared>> cache_;
    QSet<QString>* collecting_ = nullptr;  // the written tables of the statement being prepared
    QSet<QString> jobChanges_;
    QSet<QString> transactionChanges_;
    bool readOnlyJob_ = false;
    bool opening_ = false;
    bool tempOnly_ = false;
    ThreadAffinity affinity_{"DatabaseConnection"};
};

}  // namespace tl
