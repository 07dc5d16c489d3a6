#pragma once

#include "app/database/store/store_context.h"

#include <memory>
#include <utility>

namespace tl {

// One area of the store's operations over the shared context. The synchronous form of an operation takes
// the worker's connection and runs inside a job that the caller has started (a transaction it starts then
// joins the caller's); the asynchronous form runs it as a job of its own and is awaited on the main loop.
// Forms that need nothing but the connection are static.
class StoreTopic {
public:
    explicit StoreTopic(std::shared_ptr<const StoreContext> context) : context_(std::move(context)) {}

protected:
    std::shared_ptr<const StoreContext> context_;
};

}  // namespace tl
