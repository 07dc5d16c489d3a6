#pragma once

// Counts how often QML evaluates bindings, for tests that check which bindings a change re-evaluates.
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <utility>

namespace tl::test {

// A binding written as `tally.note("name", expression)` is counted under its name each time QML evaluates
// it, and keeps the expression's value.
class BindingTally : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE QVariant note(const QString& binding, const QVariant& value) {
        ++counts_[binding];
        return value;
    }
    // How often each binding was evaluated since the last call; a binding not evaluated is left out.
    QMap<QString, int> take() { return std::exchange(counts_, {}); }

private:
    QMap<QString, int> counts_;
};

}  // namespace tl::test
