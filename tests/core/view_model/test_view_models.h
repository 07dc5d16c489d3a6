#pragma once

// View models, an observer and an error recorder shared by the view-model framework's tests.
#include "app/core/view_model/dependency_binding.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/core/view_model/view_model_spec.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tl::test {

// What the tests' view models, hooks and observer did, in order ("Alpha dispose", ...).
QStringList& journal();

// One failure the framework reported: the context text of its step, its kind and the error's text.
struct Report {
    QString context;
    ErrorType type;
    QString error;
};

// A view model whose constructor runs `init` (to read dependencies or fail), and which writes its dispose
// step and hooks to the journal. `failIn` names steps that throw: "dispose", "onCreate", "onBind", "onUnbind".
// Subclasses run `init` from their own constructor, so that it sees their type.
class Probe : public ViewModel {
    Q_OBJECT

public:
    int value = 0;
    QStringList failIn;
    // The binding ids whose onUnbind ran, in order.
    QStringList unboundIds;
    // Runs in onCreate, after the observers.
    std::function<void(Probe&)> whenCreated;

    void increment() {
        ++value;
        notifyListeners();
    }

protected:
    Probe() = default;
    void run(const std::function<void(Probe&)>& init) {
        if (init) init(*this);
    }

    void dispose() override;
    void onCreate(const InstanceArg& arg) override;
    void onBind(const InstanceArg& arg, const QString& bindingId) override;
    void onUnbind(const InstanceArg& arg, const QString& bindingId) override;

private:
    void hook(const QString& step);
};

class Alpha : public Probe {
    Q_OBJECT
public:
    explicit Alpha(const std::function<void(Probe&)>& init = {}) { run(init); }
};

class Beta : public Probe {
    Q_OBJECT
public:
    explicit Beta(const std::function<void(Probe&)>& init = {}) { run(init); }
};

class Gamma : public Probe {
    Q_OBJECT
public:
    explicit Gamma(const std::function<void(Probe&)>& init = {}) { run(init); }
};

class Delta : public Probe {
    Q_OBJECT
public:
    explicit Delta(const std::function<void(Probe&)>& init = {}) { run(init); }
};

template <typename T>
ViewModelSpec<T> spec(std::optional<QString> key, std::function<void(Probe&)> init = {}) {
    return ViewModelSpec<T>([init] { return std::make_unique<T>(init); }, std::move(key));
}

// The message of the ViewModelError that `body` throws.
template <typename Body>
QString viewModelErrorOf(Body body) {
    try {
        body();
    } catch (const ViewModelError& error) {
        return error.message();
    }
    return QStringLiteral("<no ViewModelError>");
}

// A keyed request for a spec, as a binding makes it.
template <typename T>
InstanceFactory factoryFor(const ViewModelSpec<T>& viewModelSpec) {
    return InstanceFactory{&ViewModelType::of<T>(), viewModelSpec.viewModelBuilder(),
                           InstanceArg{InstanceKey(*viewModelSpec.key()), std::nullopt, std::nullopt, false}};
}

// A screen binding that counts the rebuilds it asks for.
struct CountingBinding {
    int rebuilds = 0;
    ViewModelBinding binding{[this] { ++rebuilds; }};
};

// Configures the framework once for this process: failures go to the test recorder, and a test observer
// that writes to the journal when `observerJournaling` is on.
class ViewModelTest : public ::testing::Test {
public:
    // The test observer writes its calls to the journal while this is on, and fails in the steps named.
    static inline bool observerJournaling = false;
    static inline QStringList observerFailIn;

protected:
    void SetUp() override;
    void TearDown() override;

    // The failures reported since the test started.
    static std::vector<Report>& reports();
    // The context texts of those failures.
    static QStringList contexts();
    // Deletes the view models that were torn down.
    static void deleteTornDown();
    // Runs the deliveries that the event loop has queued.
    static void deliverQueued();
};

}  // namespace tl::test
