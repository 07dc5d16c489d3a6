#pragma once

#include "app/core/view_model/callback_handle.h"
#include "app/core/view_model/instance_arg.h"
#include "app/core/view_model/instance_factory.h"

#include <functional>
#include <map>
#include <memory>

namespace tl {

class InstanceHandle;
struct ViewModelType;

// The live instances of one view-model type, one handle per key.
class Store : public std::enable_shared_from_this<Store> {
public:
    // Binds a handle to the holder that asked for it; may throw.
    using BindCallback = std::function<void(const std::shared_ptr<InstanceHandle>&)>;

    Store(const ViewModelType& type, std::function<void()> onEmpty);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The handle for the factory's request, built when its key has none yet, bound through `bind`.
    std::shared_ptr<InstanceHandle> create(const InstanceFactory& factory, const BindCallback& bind);
    bool isEmpty() const { return handles_.empty(); }
    bool isDisposed() const { return disposed_; }
    void dispose();

private:
    struct Entry {
        std::shared_ptr<InstanceHandle> handle;
        Remover stopListening;
    };

    std::shared_ptr<InstanceHandle> build(const InstanceFactory& factory, const InstanceArg& arg);
    void record(const InstanceKey& key, const std::shared_ptr<InstanceHandle>& handle);
    void onHandleGone(const InstanceKey& key, const std::shared_ptr<InstanceHandle>& handle);

    const ViewModelType& type_;
    std::function<void()> onEmpty_;
    std::map<InstanceKey, Entry> handles_;
    bool disposed_ = false;
    int nextIndex_ = 0;
};

}  // namespace tl
