/*
 * Fills three hooks of a library host with lambdas that pass on the task of a service, or an empty
 * one. The detach work itself runs synchronously, lock before private space, and is done before
 * its task is returned.
 */
#include "app/library/lock_and_private_steps.h"

#include <memory>
#include <utility>

namespace tl {
namespace {

QCoro::Task<void> nothing() { co_return; }

}  // namespace

void addLockAndPrivateSpaceSteps(LibraryHostHooks& hooks, std::function<AppLockService*()> appLock,
                                 std::function<PrivateSpaceService*()> privateSpace) {
    // None of these lambdas is a coroutine, so no returned task reads their captures; a co_await
    // here would change that.
    hooks.detachLibrary = [appLock, privateSpace]() -> QCoro::Task<void> {
        if (AppLockService* lock = appLock()) lock->detachLibrary();
        if (PrivateSpaceService* space = privateSpace()) space->detach();
        return nothing();
    };
    hooks.syncAppLock = [appLock](std::shared_ptr<LibrarySession> session) -> QCoro::Task<void> {
        AppLockService* lock = appLock();
        if (!lock) return nothing();
        return lock->syncWithLibrary(std::make_shared<StoreAppLockMirror>(session->store()));
    };
    hooks.loadPrivateSpace = [privateSpace](std::shared_ptr<LibrarySession> session) -> QCoro::Task<void> {
        PrivateSpaceService* space = privateSpace();
        if (!space) return nothing();
        return space->load(std::move(session));
    };
}

}  // namespace tl
