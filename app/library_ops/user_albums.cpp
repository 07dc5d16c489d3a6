// User albums as the phones change them.

#include "app/library_ops/user_albums.h"

#include "app/database/store/library_store_albums.h"

namespace tl {

QCoro::Task<QList<AlbumMutationResult>> applyAlbumMutations(std::shared_ptr<LibraryStore> store,
                                                            QList<MutationOp> mutations) {
    // The list is sized from the request, so three operations give three answers and none gives an
    // empty list.
    if (!store) co_return QList<AlbumMutationResult>(mutations.size(), AlbumMutationResult::notFound);
    // The by-value store stays alive in this coroutine until the await ends.
    co_return co_await store->albums().applyAlbumMutations(mutations, store->now());
}

}  // namespace tl
