#pragma once

#include "app/core/view_model/instance_arg.h"
#include "app/core/view_model/view_model_type.h"

#include <functional>
#include <memory>

namespace tl {

class ViewModel;

// Builds a new view model; empty when a request may only find an existing instance.
using ViewModelBuilder = std::function<std::unique_ptr<ViewModel>()>;

// One instance request of a view-model type: how to build it and which instance it is.
struct InstanceFactory {
    const ViewModelType* type = nullptr;
    ViewModelBuilder builder;
    InstanceArg arg;

    // The same request with another arg; the builder is kept.
    InstanceFactory copyWith(InstanceArg newArg) const { return InstanceFactory{type, builder, std::move(newArg)}; }
    QString toString() const {
        return type->name + QStringLiteral(" InstanceFactory{arg: ") + arg.toString() + QLatin1Char('}');
    }
};

}  // namespace tl
