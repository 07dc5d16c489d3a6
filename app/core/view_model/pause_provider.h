#pragma once

#include "app/core/view_model/broadcast_stream.h"

namespace tl {

// A source of pause state: posts true (paused) or false (not paused) on its stream. Screens register their
// sources with their binding, which is paused while any source's last value is true.
class PauseProvider {
public:
    PauseProvider() = default;
    virtual ~PauseProvider() = default;
    PauseProvider(const PauseProvider&) = delete;
    PauseProvider& operator=(const PauseProvider&) = delete;

    BroadcastStream<bool>& stream() { return stream_; }
    void pause() { stream_.add(true); }
    void resume() { stream_.add(false); }
    void close() { stream_.close(); }
    // Undoes what the source follows, then closes its stream; calling it again does no harm.
    virtual void dispose() { close(); }

private:
    BroadcastStream<bool> stream_;
};

}  // namespace tl
