/*
 * Opens one SQLite file, brings its schema to the current version and runs statements on it while
 * recording which tables they change. A job enters through runJob, which opens the file if needed
 * and then runs the body. The helpers that build SQL text go through execute to run, which gets a
 * prepared statement from acquire, binds its values and steps it. The authorizer gathers the
 * written tables during preparation; run adds them to transactionChanges_ or jobChanges_ once rows
 * have changed, and only committed ones reach the job's caller.
 */
#include "app/database/database_connection.h"

#include "app/core/crash_point.h"

#include <QStringList>

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace tl {
namespace {

// Prepared statements kept for reuse; beyond this many the idle ones are dropped.
constexpr qsizetype kStatementCacheLimit = 64;

// How long a statement waits for a lock that another connection or process holds on the file (the sqlite3
// shell, a backup tool) before it fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// The quotes let a name that is also an SQL keyword, such as the settings column key, stand as an
// identifier.
QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// A count of 3 gives "?, ?, ?", and 0 gives an empty string.
QString placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QLatin1String(", "));
}

// "a" = ?, "b" = ? (or joined by AND for a key condition).
QString assignments(const QStringList& columns, QLatin1String separator) {
    QStringList parts;
    for (const QString& column : columns) parts << quoted(column) + QStringLiteral(" = ?");
    return parts.join(separator);
}

}  // namespace

// One compiled statement, shared by the cache and its current use, and finalized when the last of
// them lets go. After a failed preparation the pointer is null, which sqlite3_finalize accepts.
struct DatabaseConnection::Prepared {
    sqlite3_stmt* statement = nullptr;
    QSet<QString> writes;  // tables whose rows the statement can change
    bool readOnly = true;
    bool busy = false;
    ~Prepared() { sqlite3_finalize(statement); }
};

// A prepared statement in use: reset and released when the use ends.
class DatabaseConnection::Use {
public:
    explicit Use(std::shared_ptr<Prepared> prepared) : prepared_(std::move(prepared)) { prepared_->busy = true; }
    ~Use() {
        // Runs also when a step or a row callback throws, so an abandoned query does not keep its
        // read lock. The old bindings survive a reset, but run binds each parameter again before
        // stepping.
        sqlite3_reset(prepared_->statement);
        prepared_->busy = false;
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Prepared& operator*() const { return *prepared_; }
    Prepared* operator->() const { return prepared_.get(); }

private:
    std::shared_ptr<Prepared> prepared_;
};

DatabaseConnection::DatabaseConnection(QString file, const DatabaseSchema& schema)
    : file_(std::move(file)), schema_(schema) {}

DatabaseConnection::~DatabaseConnection() {
    TL_ASSERT_THREAD(affinity_);
    closeHandle();
}

sqlite3* DatabaseConnection::handle() const { return db_.get(); }

void DatabaseConnection::closeHandle() {
    // The cached statements belong to the connection, so they are finalized before it is closed.
    cache_.clear();
    db_.reset();
}

void DatabaseConnection::open() {
    TL_ASSERT_THREAD(affinity_);
    if (db_) return;
    db_ = openSqlite(file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_busy_timeout(handle(), kBusyTimeoutMs);
    // Installed before the first statement is prepared, because the tables a statement writes are
    // gathered only during its preparation.
    sqlite3_set_authorizer(handle(), &DatabaseConnection::authorize, this);
    try {
        runOpeningSequence();
    } catch (...) {
        // The next statement opens the file again and repeats the sequence from the stored version.
        closeHandle();
        throw;
    }
}

// Expects the handle to be open already, since its statements go through run, which does not open
// the file.
void DatabaseConnection::runOpeningSequence() {
    opening_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{opening_};

    // SQLite gives a new file user_version 0, so 0 means no stored version. With a current version
    // of 3, a stored 0 creates the tables, a stored 2 calls upgrade from 2 to 3, and a stored 3
    // skips the transaction. A stored version above the current one also differs and goes to
    // upgrade.
    const int stored = int(queryValue<qint64>(QStringLiteral("PRAGMA user_version")).value_or(0));
    const OpeningDetails details{stored == 0 ? std::nullopt : std::optional<int>(stored), schema_.currentVersion};
    if (stored != schema_.currentVersion) {
        transaction([&] {
            if (!details.versionBefore) {
                for (const TableInfo* table : schema_.tables) createTableIfMissing(*table);
            } else {
                schema_.upgrade(*this, stored, schema_.currentVersion);
            }
            execute(QStringLiteral("PRAGMA user_version = %1").arg(schema_.currentVersion));
        });
    }
    // Called after the commit, so its statements commit on their own unless the hook starts a
    // transaction.
    if (schema_.beforeOpen) schema_.beforeOpen(*this, details);
    // Rows written while opening are not reported as changes of the job that happened to open the
    // file.
    jobChanges_.clear();
}

void DatabaseConnection::createTableIfMissing(const TableInfo& table) { execute(table.createStatement()); }

void DatabaseConnection::addColumn(const TableInfo& table, const QString& column) {
    const ColumnInfo* info = table.column(column);
    // An unknown column is refused here, before info is used to build the statement.
    if (!info) throw std::logic_error("No column " + column.toStdString() + " in " + table.name.toStdString());
    execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2;").arg(quoted(table.name), info->definition()));
}

// Autocommit is off while a transaction is open. Asking SQLite, instead of keeping a flag, also
// notices a transaction that SQLite has ended by itself.
bool DatabaseConnection::inTransaction() const { return db_ && sqlite3_get_autocommit(handle()) == 0; }

// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// at the first write halfway through the body.
void DatabaseConnection::begin() { execute(QStringLiteral("BEGIN IMMEDIATE")); }

void DatabaseConnection::commit() {
    execute(QStringLiteral("COMMIT"));
    // Reached only when COMMIT succeeded. If it throws, transaction calls rollback, which drops
    // the collected tables instead.
    jobChanges_.unite(transactionChanges_);
    transactionChanges_.clear();
}

void DatabaseConnection::rollback() {
    transactionChanges_.clear();
    // SQLite may already have rolled back on its own (a full disk, an I/O error).
    if (inTransaction()) sqlite3_exec(handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void DatabaseConnection::runJob(JobKind kind, const std::function<void()>& body, QSet<QString>& changedTables) {
    TL_ASSERT_THREAD(affinity_);
    open();
    jobChanges_.clear();
    // Set only after open, because creating or upgrading the file writes and would be refused if
    // the first job were a read.
    readOnlyJob_ = kind == JobKind::read;
    struct Finish {
        DatabaseConnection& connection;
        QSet<QString>& changed;
        // Runs when the body throws as well, so the statements that a write job committed before
        // its failure are still reported, and the read restriction does not leak into the next
        // job.
        ~Finish() {
            connection.readOnlyJob_ = false;
            changed = std::exchange(connection.jobChanges_, {});
        }
    } finish{*this, changedTables};
    if (kind == JobKind::transaction) {
        transaction(body);
    } else {
        body();
    }
}

int DatabaseConnection::execute(const QString& sql, const SqlArgs& args) { return run(sql, args, nullptr); }

void DatabaseConnection::query(const QString& sql, const SqlArgs& args,
                               const std::function<void(const ResultRow&)>& onRow) {
    run(sql, args, &onRow);
}

// SQLite calls this for each action while it compiles a statement, including the actions of
// triggers, so tables written indirectly are collected too. For row changes `first` is the table
// and `database` the schema it lives in. SQLITE_DENY makes the preparation fail.
int DatabaseConnection::authorize(void* self, int action, const char* first, const char*, const char* database,
                                  const char*) {
    auto* connection = static_cast<DatabaseConnection*>(self);
    const bool rowChange = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
    // Rows of the connection's own TEMP tables are not in the file and are nobody else's business. SQLite's
    // schema tables are checked through the statement that changes the schema.
    const bool inTemp = database && std::strcmp(database, "temp") == 0;
    const bool schemaTable = first && std::strncmp(first, "sqlite_", 7) == 0;
    if (connection->tempOnly_) {
        // Creating or dropping TEMP objects has action codes of its own, such as
        // SQLITE_CREATE_TEMP_TABLE, which are not listed here and therefore pass.
        const bool changesFile =
            action == SQLITE_CREATE_TABLE || action == SQLITE_CREATE_INDEX || action == SQLITE_CREATE_TRIGGER ||
            action == SQLITE_CREATE_VIEW || action == SQLITE_DROP_TABLE || action == SQLITE_DROP_INDEX ||
            action == SQLITE_DROP_TRIGGER || action == SQLITE_DROP_VIEW || action == SQLITE_ALTER_TABLE ||
            action == SQLITE_ATTACH || action == SQLITE_DETACH || action == SQLITE_PRAGMA;
        if ((rowChange && !inTemp && !schemaTable) || changesFile) return SQLITE_DENY;
    }
    // collecting_ is null outside acquire, for instance when SQLite recompiles a statement during
    // a step after a schema change.
    if (connection->collecting_ && rowChange && !inTemp && first && !schemaTable)
        connection->collecting_->insert(QString::fromUtf8(first));
    return SQLITE_OK;
}

// The script bypasses acquire and run, so neither the read job check nor the change tracking
// applies to it. The authorizer, switched by tempOnly_, guards the file instead.
void DatabaseConnection::changeTempObjects(const QString& script) {
    TL_ASSERT_THREAD(affinity_);
    if (!db_) throw std::logic_error("The database connection is not open");
    tempOnly_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{tempOnly_};
    // A savepoint makes the script all or nothing, inside a transaction or on its own.
    const QByteArray utf8 = "SAVEPOINT temp_objects; " + script.toUtf8() + "; RELEASE temp_objects";
    const int rc = sqlite3_exec(handle(), utf8.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The error is captured first, because the next call on the handle overwrites SQLite's
        // message. ROLLBACK TO undoes the script but leaves the savepoint open, hence the RELEASE.
        const SqliteError error(rc, handle());
        sqlite3_exec(handle(), "ROLLBACK TO temp_objects; RELEASE temp_objects", nullptr, nullptr, nullptr);
        throw error;
    }
}

// Gives an idle statement for this exact text, from the cache or newly prepared. The caller must
// wrap it in a Use, which marks it busy.
std::shared_ptr<DatabaseConnection::Prepared> DatabaseConnection::acquire(const QString& sql) {
    const auto cached = cache_.constFind(sql);
    std::shared_ptr<Prepared> prepared;
    if (cached != cache_.constEnd() && !(*cached)->busy) {
        prepared = *cached;
    } else {
        prepared = std::make_shared<Prepared>();
        const QByteArray utf8 = sql.toUtf8();
        collecting_ = &prepared->writes;
        const int rc = sqlite3_prepare_v2(handle(), utf8.constData(), int(utf8.size()), &prepared->statement, nullptr);
        // Cleared before the error check, so that a throw does not leave a pointer into the
        // discarded statement.
        collecting_ = nullptr;
        if (rc != SQLITE_OK) throw SqliteError(rc, handle());
        prepared->readOnly = sqlite3_stmt_readonly(prepared->statement) != 0;
        // A statement already in use (a query run from inside its own row callback) gets a private copy, and
        // the one-off statements of the opening sequence are not kept.
        if (cached == cache_.constEnd() && !opening_) {
            // Drops all idle statements at once: with 64 entries of which one is busy, one stays
            // and the new one makes two. Busy entries stay, so the cache can exceed the limit
            // while many are in use.
            if (cache_.size() >= kStatementCacheLimit)
                cache_.removeIf([](const auto& entry) { return !entry.value()->busy; });
            cache_.insert(sql, prepared);
        }
    }
    // Checked on cached statements too, since a write job may have prepared the same text earlier.
    // SQLite counts BEGIN IMMEDIATE as writing, so a read job that starts a transaction also fails
    // here.
    if (readOnlyJob_ && !prepared->readOnly)
        throw std::logic_error("A read job cannot run a statement that writes: " + sql.toStdString());
    return prepared;
}

int DatabaseConnection::run(const QString& sql, const SqlArgs& args,
                            const std::function<void(const ResultRow&)>* onRow) {
    TL_ASSERT_THREAD(affinity_);
    if (!db_) throw std::logic_error("The database connection is not open");
    const Use use(acquire(sql));
    sqlite3_stmt* statement = use->statement;
    const int expected = sqlite3_bind_parameter_count(statement);
    // SQLite would read an unbound parameter as NULL without complaint, so a wrong count is
    // refused before anything runs.
    if (expected != int(args.size()))
        throw std::logic_error("Statement takes " + std::to_string(expected) + " values, " +
                               std::to_string(args.size()) + " given: " + sql.toStdString());
    // SQLite numbers parameters from 1, while args starts at 0.
    for (int i = 0; i < expected; ++i) bindSqlValue(statement, i + 1, args[size_t(i)]);

    // The running total is compared before and after, because sqlite3_changes would keep the count
    // of an earlier write after a SELECT. The difference also includes rows changed by triggers.
    const sqlite3_int64 before = sqlite3_total_changes64(handle());
    const ResultRow row(statement);
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            // Without a callback the rows are skipped, but the statement is still stepped to its
            // end.
            if (onRow) (*onRow)(row);
            continue;
        }
        if (rc == SQLITE_DONE) break;
        throw SqliteError(rc, handle());
    }
    const int changes = int(sqlite3_total_changes64(handle()) - before);
    // A statement that matched no rows announces nothing. Outside a transaction it has already
    // committed by now, so its tables go straight to the job's changes; inside one they wait for
    // commit.
    if (changes > 0 && !use->writes.isEmpty()) (inTransaction() ? transactionChanges_ : jobChanges_).unite(use->writes);
    // Every statement that has run, with its text: a kill test may end the process after any of them.
    crashPoint("db.statement", sql);
    return changes;
}

// Here `clauses` brings its own keyword, as in "WHERE key = ?", whereas the condition given to
// deleteSql comes without WHERE.
QString DatabaseConnection::selectSql(const TableInfo& table, const QString& clauses) {
    QString sql = QStringLiteral("SELECT * FROM ") + quoted(table.name);
    if (!clauses.isEmpty()) sql += QLatin1Char(' ') + clauses;
    return sql;
}

QString DatabaseConnection::deleteSql(const TableInfo& table, const QString& where) {
    QString sql = QStringLiteral("DELETE FROM ") + quoted(table.name);
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
    return sql;
}

int DatabaseConnection::runInsert(const TableInfo& table, const ColumnValues& values, InsertMode mode) {
    QStringList columns;
    SqlArgs args;
    // Names and values are collected in one pass, so each placeholder lines up with its column.
    for (const auto& [column, value] : values) {
        columns << column;
        args.push_back(value);
    }
    QStringList quotedColumns;
    for (const QString& column : columns) quotedColumns << quoted(column);
    QString sql = (mode == InsertMode::insertOrIgnore ? QStringLiteral("INSERT OR IGNORE INTO ")
                                                      : QStringLiteral("INSERT INTO ")) +
                  quoted(table.name) + QStringLiteral(" (") + quotedColumns.join(QLatin1String(", ")) +
                  QStringLiteral(") VALUES (") + placeholders(columns.size()) + QLatin1Char(')');
    if (mode == InsertMode::upsert) {
        QStringList key;
        for (const ColumnInfo* column : table.primaryKey()) key << quoted(column->name);
        // The conflicting row takes the same values that the insert proposed.
        sql += QStringLiteral(" ON CONFLICT(") + key.join(QLatin1String(", ")) + QStringLiteral(") DO UPDATE SET ") +
               assignments(columns, QLatin1String(", "));
        // The update part has placeholders of its own, so the values are bound a second time: two
        // columns need four values, in the order key, value, key, value.
        for (const auto& entry : values) args.push_back(entry.second);
    }
    return execute(sql, args);
}

int DatabaseConnection::runUpdate(const TableInfo& table, const ColumnValues& values, const QString& where,
                                  const SqlArgs& whereArgs) {
    // An UPDATE with an empty SET list is not valid SQL, so no statement is run.
    if (values.empty()) return 0;
    QStringList columns;
    SqlArgs args;
    for (const auto& [column, value] : values) {
        columns << column;
        args.push_back(value);
    }
    QString sql = QStringLiteral("UPDATE ") + quoted(table.name) + QStringLiteral(" SET ") +
                  assignments(columns, QLatin1String(", "));
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
    // Placeholders are filled from left to right, and the WHERE clause follows SET, so its values
    // come last.
    args.insert(args.end(), whereArgs.begin(), whereArgs.end());
    return execute(sql, args);
}

bool DatabaseConnection::runReplace(const TableInfo& table, const ColumnValues& values) {
    QStringList setColumns, keyColumns;
    SqlArgs setArgs, keyArgs;
    for (const auto& [column, value] : values) {
        const ColumnInfo* info = table.column(column);
        // Key columns choose the row and are not written; the others form the SET list. With key
        // as the primary key, a setting gives SET "value" = ? WHERE "key" = ?, bound as value,
        // then key.
        if (info && info->primaryKey) {
            keyColumns << column;
            keyArgs.push_back(value);
        } else {
            setColumns << column;
            setArgs.push_back(value);
        }
    }
    const QString sql = QStringLiteral("UPDATE ") + quoted(table.name) + QStringLiteral(" SET ") +
                        assignments(setColumns, QLatin1String(", ")) + QStringLiteral(" WHERE ") +
                        assignments(keyColumns, QLatin1String(" AND "));
    setArgs.insert(setArgs.end(), keyArgs.begin(), keyArgs.end());
    // SQLite counts a matched row even when the new values equal the old ones, so false means that
    // no row has this key.
    return execute(sql, setArgs) > 0;
}

}  // namespace tl
