/*
 * Defines the read-only error and recognises it among other exceptions, looking inside a
 * QUnhandledException as often as one wraps another.
 */
#include "app/database/library_read_only.h"

#include "app/database/sqlite_handle.h"

#include <QException>

#include <sqlite3.h>

namespace tl {

LibraryReadOnly::LibraryReadOnly(const QString& message)
    : std::runtime_error((QStringLiteral("LibraryReadOnly: ") + message).toStdString()), message_(message) {}

QString LibraryReadOnly::toString() const { return QStringLiteral("LibraryReadOnly: ") + message_; }

bool isReadOnlyError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        // Rethrowing lets the catch clauses tell the error's type, which an exception_ptr does not
        // expose.
        std::rethrow_exception(error);
    } catch (const LibraryReadOnly&) {
        return true;
    } catch (const SqliteError& e) {
        return e.errorCode() == SQLITE_READONLY;
    } catch (const QUnhandledException& e) {
        // An empty wrapper ends at the null check above.
        return isReadOnlyError(e.exception());
    } catch (...) {
        return false;
    }
}

}  // namespace tl
