#pragma once

#include <QtGlobal>

#include <memory>

namespace tl {

class ViewModelBinding;

// A reference to a binding that knows when the binding is gone. Two references are equal when they name
// the same binding; binding numbers are never reused.
class BindingRef {
public:
    BindingRef() = default;
    BindingRef(quint64 number, std::weak_ptr<ViewModelBinding* const> binding)
        : number_(number), binding_(std::move(binding)) {}

    // The binding, or null when it was destroyed or the reference is empty.
    ViewModelBinding* get() const {
        const auto binding = binding_.lock();
        return binding ? *binding : nullptr;
    }
    quint64 number() const { return number_; }
    bool operator==(const BindingRef& other) const { return number_ == other.number_; }

private:
    quint64 number_ = 0;
    std::weak_ptr<ViewModelBinding* const> binding_;
};

}  // namespace tl
