#pragma once

#include <QSet>
#include <QtGlobal>

#include <functional>

namespace tl {

class ViewModelBinding;

// The bindings that asked for a rebuild while the outermost notification runs. At most one batch is
// open in the process; nested notifications join it, so a screen rebuilds once per batch.
class NotifyBatch {
public:
    // True when no batch is open, or when the binding had not been marked in the open batch yet.
    static bool markRebuilt(const ViewModelBinding& binding);

private:
    friend void runInNotifyBatch(const std::function<void()>& body);

    QSet<quint64> bindings_;  // binding numbers
};

// Runs `body` inside the open notify batch, or inside a new one that closes when it returns or throws.
void runInNotifyBatch(const std::function<void()>& body);

}  // namespace tl
