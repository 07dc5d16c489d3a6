#pragma once

#include "app/database/store/album_mutation.h"
#include "app/database/store/library_store.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace tl {

// Applies a phone's album operations to the open library in one transaction, all at one time; one result
// per operation. Without an open library (a null store) every operation is `not_found` and nothing is stored.
QCoro::Task<QList<AlbumMutationResult>> applyAlbumMutations(std::shared_ptr<LibraryStore> store,
                                                            QList<MutationOp> mutations);

}  // namespace tl
