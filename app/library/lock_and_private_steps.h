#pragma once

#include "app/library/library_host.h"
#include "app/library_ops/app_lock_service.h"
#include "app/library_ops/private_space_service.h"

#include <functional>

namespace tl {

// Gives a library host the app lock's and the private space's parts in each library's life: before an open,
// after a failed one and when the library goes offline, the lock forgets the library and the private space
// detaches; during an open the lock syncs with the library's copy of its record, then the private space loads
// the library's session, whose gate its passes run under. Each service is looked up when its step runs; a step
// whose service is not there does nothing. Replaces the hooks' detachLibrary, syncAppLock and
// loadPrivateSpace.
void addLockAndPrivateSpaceSteps(LibraryHostHooks& hooks, std::function<AppLockService*()> appLock,
                                 std::function<PrivateSpaceService*()> privateSpace);

}  // namespace tl
