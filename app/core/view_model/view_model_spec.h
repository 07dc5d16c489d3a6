#pragma once

#include "app/core/view_model/instance_factory.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tl {

// The recipe of a view model: a builder and an optional key. A keyed spec gives one instance of T per key
// for the whole application; an unkeyed one gives one instance per binding that reads it. Two specs with
// the same type and key give the same instance.
template <typename T>
class ViewModelSpec {
public:
    using Builder = std::function<std::unique_ptr<T>()>;

    explicit ViewModelSpec(Builder builder, std::optional<QString> key = std::nullopt)
        : builder_(std::move(builder)), key_(std::move(key)) {
        if (builder_) erasedBuilder_ = [builder = builder_] { return std::unique_ptr<ViewModel>(builder()); };
    }

    const Builder& builder() const { return builder_; }
    const std::optional<QString>& key() const { return key_; }
    // The builder as the stores take it.
    const ViewModelBuilder& viewModelBuilder() const { return erasedBuilder_; }

private:
    Builder builder_;
    std::optional<QString> key_;
    ViewModelBuilder erasedBuilder_;
};

}  // namespace tl
