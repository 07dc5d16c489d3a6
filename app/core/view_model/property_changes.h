#pragma once

#include <QList>
#include <QMetaMethod>
#include <QObject>

#include <type_traits>
#include <utility>

namespace tl {

// The properties of one object that changed since their change signals last went out. Each property that QML
// binds has a change signal of its own (its NOTIFY), so that a change re-evaluates the bindings of that
// property only. The object sets a property with `update`, or notes a change with `mark`, and sends the
// signals of everything that changed at once with `emitAll`: each signal once, in the order the properties
// first changed.
class PropertyChanges {
public:
    // Sets `field` to `value`; when that changed it, notes `signal`. Gives whether it changed.
    template <typename Owner, typename T, typename U>
    bool update(T& field, U&& value, void (Owner::*signal)()) {
        if (field == value) return false;
        field = std::forward<U>(value);
        mark(signal);
        return true;
    }

    // Notes that the property whose change signal is `signal` changed.
    template <typename Owner>
    void mark(void (Owner::*signal)()) {
        static_assert(std::is_base_of_v<QObject, Owner>, "a change signal of a QObject");
        const QMetaMethod method = QMetaMethod::fromSignal(signal);
        Q_ASSERT(method.isValid() && method.parameterCount() == 0);
        if (!pending_.contains(method)) pending_.append(method);
    }

    bool isEmpty() const { return pending_.isEmpty(); }

    // Emits the signals noted so far on `owner` and forgets them. A signal noted while they go out (by a
    // binding or a slot they run) waits for the next call.
    void emitAll(QObject& owner) {
        const QList<QMetaMethod> noted = std::exchange(pending_, {});
        for (const QMetaMethod& signal : noted) signal.invoke(&owner, Qt::DirectConnection);
    }

    void clear() { pending_.clear(); }

private:
    QList<QMetaMethod> pending_;
};

}  // namespace tl
