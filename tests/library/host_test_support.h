#pragma once

#include "app/core/view_model/view_model_binding.h"
#include "app/library/library_host.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace tl::test {

// Disposes the host read through the binding and waits until it is deleted and its library database closed;
// false when that does not happen in time. Nothing to do without a binding.
inline bool disposeHost(std::unique_ptr<ViewModelBinding>& binding, const QPointer<LibraryHost>& host) {
    if (!binding) return true;
    const std::weak_ptr<LibraryStore> store = host ? host->store() : nullptr;
    binding->dispose();
    binding.reset();
    return processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return host.isNull() && store.expired();
    });
}

}  // namespace tl::test
