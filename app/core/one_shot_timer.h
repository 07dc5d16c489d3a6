#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tl {

// Runs `callback` once after `delay`; dropping the handle it gives cancels it. Services that wait take one of
// these, so that tests fire their timers themselves.
using StartTimer =
    std::function<std::shared_ptr<void>(std::chrono::milliseconds delay, std::function<void()> callback)>;

// One-shot timers on the calling thread's event loop.
StartTimer qtOneShotTimer();

}  // namespace tl
