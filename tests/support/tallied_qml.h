#pragma once

// Makes QML objects whose bindings a BindingTally counts.
#include "tests/support/binding_tally.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

namespace tl::test {

// An object of the QML `qml` (its root declares `required property var <name>` and `required property var
// tally`), made with `target` as <name> and `tally`; null, with the component's errors reported as a failure,
// when it cannot be made.
inline std::unique_ptr<QObject> createTallied(QQmlEngine& engine, const char* qml, const QString& name,
                                              QObject* target, BindingTally& tally) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{name, QVariant::fromValue(target)}, {QStringLiteral("tally"), QVariant::fromValue<QObject*>(&tally)}}));
    if (!made) ADD_FAILURE() << component.errorString().toStdString();
    return made;
}

}  // namespace tl::test
