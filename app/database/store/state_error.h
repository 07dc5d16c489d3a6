#pragma once

#include <stdexcept>

namespace tl {

// An operation that the library's present state does not allow (a target path that is taken, say).
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tl
