#pragma once

#include "app/database/library_database.h"

#include <QCoro/QCoroTask>

namespace tl {

// The checks that run first when a library opens, before anything else reads its database. LibraryStore
// offers them as probeWritable, hasLayout and isEmpty. The database must outlive the returned tasks.

// The first statement on a new connection, so the file is opened, created or upgraded here. A library that
// cannot be written fails with LibraryReadOnly; any other error is passed on unchanged.
QCoro::Task<void> probeLibraryWritable(LibraryDatabase& database);
// Whether library_settings holds the "layout" row.
QCoro::Task<bool> libraryHasLayout(LibraryDatabase& database);
// Whether no phone has a folder in the library yet.
QCoro::Task<bool> libraryIsEmpty(LibraryDatabase& database);

}  // namespace tl
