// View models: listeners, notification, notify batches and the ordered teardown.
#include "tests/core/view_model/test_view_models.h"

#include "app/core/view_model/dependency_binding.h"
#include "app/core/view_model/notify_batch.h"

#include "tests/support/tallied_qml.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <stdexcept>

namespace tl::test {
namespace {

using ViewModelListeners = ViewModelTest;

// A view model outside the framework, for the listener rules alone.
class Standalone : public Probe {
    Q_OBJECT
};

// A view model with two properties that QML binds, each with a change signal of its own, and one worked out
// from both.
class Pair : public Probe {
    Q_OBJECT
    Q_PROPERTY(int first READ first NOTIFY firstChanged)
    Q_PROPERTY(QString second READ second NOTIFY secondChanged)
    Q_PROPERTY(QString both READ both NOTIFY bothChanged)

public:
    int first() const { return first_; }
    const QString& second() const { return second_; }
    // Worked out on each read from the other two, so there is no stored copy to keep in step: 5
    // and "x" give "5x", and a new Pair gives "0".
    QString both() const { return QString::number(first_) + second_; }
    // The setter sends no signal itself. It leaves both signals pending, and notifyListeners()
    // sends them. `bothChanged` is marked only when updateProperty() reports a change, so
    // setFirst(0) on a new Pair leaves nothing pending.
    void setFirst(int to) {
        if (updateProperty(first_, to, &Pair::firstChanged)) markPropertyChanged(&Pair::bothChanged);
    }
    // `secondChanged` is marked before `bothChanged`, and the signals go out in the order they
    // were marked. The expected lists further down depend on this.
    void setSecond(const QString& to) {
        if (updateProperty(second_, to, &Pair::secondChanged)) markPropertyChanged(&Pair::bothChanged);
    }

Q_SIGNALS:
    void firstChanged();
    void secondChanged();
    void bothChanged();

private:
    int first_ = 0;
    // The null string it starts as equals "" in Qt, so setSecond("") on a new Pair counts as no
    // change.
    QString second_;
};

TEST_F(ViewModelListeners, NotifiesInOrderAndEmitsChanged) {
    Standalone model;
    QSignalSpy changed(&model, &ViewModel::changed);
    QStringList calls;
    model.addListener([&] { calls << "a"; });
    model.addListener([&] { calls << "b"; });

    // increment() notifies by itself, so no notifyListeners() call is needed here.
    model.increment();
    EXPECT_EQ(calls, QStringList({"a", "b"}));
    EXPECT_EQ(changed.count(), 1);
}

// Registrations are counted, not callbacks: the total goes 2, then 3 with one registration left,
// then stays at 3. Both entries share one callback, so the test cannot tell which of the two a
// remover took out.
TEST_F(ViewModelListeners, SameCallbackTwiceIsCalledTwiceUntilBothRemoversRan) {
    Standalone model;
    int calls = 0;
    const Listener listener([&] { ++calls; });
    const Remover first = model.addListener(listener);
    const Remover second = model.addListener(listener);

    model.notifyListeners();
    EXPECT_EQ(calls, 2);
    first();
    model.notifyListeners();
    EXPECT_EQ(calls, 3);
    second();
    model.notifyListeners();
    EXPECT_EQ(calls, 3);
    first();  // nothing left to remove
    model.notifyListeners();
    EXPECT_EQ(calls, 3);
}

TEST_F(ViewModelListeners, ChangesDuringANotificationApplyToTheRightCalls) {
    Standalone model;
    QStringList calls;
    // Declared ahead of the listener that captures it by reference, and filled in below once B is
    // registered. That has to happen before the first notification, because A calls it.
    Remover removeB;
    const Listener late([&] { calls << "late"; });
    model.addListener([&] {
        calls << "a";
        removeB();
        model.addListener(late);
    });
    removeB = model.addListener([&] { calls << "b"; });

    model.notifyListeners();
    EXPECT_EQ(calls, QStringList({"a"}));  // B was removed before its turn; `late` waits for the next one
    calls.clear();
    // In this round A calls the used remover again, which does nothing, and adds `late` a second
    // time. Only the `late` from the first round is called, hence one entry and not two.
    model.notifyListeners();
    EXPECT_EQ(calls, QStringList({"a", "late"}));
}

TEST_F(ViewModelListeners, ThrowingListenerIsReportedAndTheOthersStillRun) {
    Standalone model;
    QStringList calls;
    model.addListener([&] { calls << "a"; });
    model.addListener([] { throw std::runtime_error("listener broke"); });
    model.addListener([&] { calls << "c"; });

    // The exception must stop inside notifyListeners(). If it came out, the test would end here
    // and "c" would never be reached.
    model.notifyListeners();
    EXPECT_EQ(calls, QStringList({"a", "c"}));
    // An ASSERT, because the lines below index the first report and must not run on an empty list.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].context, "notifyListeners error");
    EXPECT_EQ(reports()[0].type, ErrorType::listener);
    EXPECT_EQ(reports()[0].error, "listener broke");
}

TEST_F(ViewModelListeners, ADisposedViewModelNotifiesNobodyAndRefusesDependencies) {
    // A QPointer turns null when its object is deleted, so the test can tell a disposed model that
    // still exists from one that is gone.
    QPointer<Alpha> model;
    {
        // This binding is the model's only holder, so its end at the closing brace disposes the
        // model.
        ViewModelBinding screen(nullptr);
        model = screen.read(spec<Alpha>("disposed"));
    }
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isDisposed());

    QSignalSpy changed(model.data(), &ViewModel::changed);
    int calls = 0;
    // Both registrations are accepted without an error on a disposed model, but neither callback
    // is ever run. One counter serves for both.
    model->addListener([&] { ++calls; });
    model->onDispose([&] { ++calls; });
    model->notifyListeners();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(changed.count(), 0);
    // Caught by hand and not with EXPECT_THROW, because the texts are compared too: message() is
    // the bare sentence, while what() puts "ViewModel error: " in front.
    try {
        model->dependencyBinding();
        FAIL() << "expected ViewModelError";
    } catch (const ViewModelError& error) {
        EXPECT_EQ(error.message(), "Cannot resolve dependencies from a disposed Alpha.");
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  "ViewModel error: Cannot resolve dependencies from a disposed Alpha.");
    }
    // Disposal and deletion are separate steps. Up to this call the model may still be used
    // through the pointer; after it the object no longer exists.
    deleteTornDown();
    EXPECT_FALSE(model);  // the framework deleted it
}

using ViewModelTeardown = ViewModelTest;

TEST_F(ViewModelTeardown, RunsCallbacksThenDependenciesThenDisposeThenObservers) {
    // The observer then writes to the same journal as the view models, which makes their relative
    // order visible.
    observerJournaling = true;
    {
        ViewModelBinding screen(nullptr);
        // The setup function runs on the new Alpha. Reading Beta through Alpha's own dependency
        // binding is what ties Beta's life to Alpha's.
        screen.read(spec<Alpha>("owner", [](Probe& self) {
            self.dependencyBinding().read(spec<Beta>("dependency"));
            self.onDispose([] { journal() << "callback 1"; });
            self.onDispose([] { journal() << "callback 2"; });
        }));
        // Drops the entries written while the models were created, so that only the teardown is
        // compared.
        journal().clear();
    }
    // Beta is unbound twice because it has two holders: the screen, through Alpha, and Alpha's
    // dependency binding. It is disposed only after the second one lets go.
    EXPECT_EQ(journal(),
              QStringList({// the screen's ownership passed on to Beta is withdrawn as it lets go of Alpha
                           "observer onUnbind Beta", "Beta onUnbind", "observer onUnbind Alpha", "Alpha onUnbind",
                           "callback 1", "callback 2",
                           // Beta goes with Alpha's dependency binding, before Alpha's own dispose()
                           "observer onUnbind Beta", "Beta onUnbind", "Beta dispose", "observer onDispose Beta",
                           // and the observers come last
                           "Alpha dispose", "observer onDispose Alpha"}));
}

// Three steps fail here: the first callback, Alpha's dispose() and the observer's onDispose. The
// journal must still show the steps after each of them, and each failure must give one report, in
// the order of the steps.
TEST_F(ViewModelTeardown, EveryStepRunsWhenOthersFail) {
    observerJournaling = true;
    observerFailIn = {"onDispose"};
    {
        ViewModelBinding screen(nullptr);
        Alpha* alpha = screen.read(spec<Alpha>("owner", [](Probe& self) {
            self.onDispose([] { throw std::runtime_error("callback broke"); });
            self.onDispose([] { journal() << "callback 2"; });
        }));
        // Set once the model exists, so the failure strikes in the teardown. The journal still
        // holds "Alpha dispose", as the entry is written before the failure.
        alpha->failIn = {"dispose"};
        journal().clear();
    }
    EXPECT_EQ(journal(), QStringList({"observer onUnbind Alpha", "Alpha onUnbind", "callback 2", "Alpha dispose",
                                      "observer onDispose Alpha"}));
    EXPECT_EQ(contexts(),
              QStringList({"AutoDisposeMixin error", "Alpha dispose() error", "Lifecycle observer onDispose error"}));
    for (const Report& report : reports()) EXPECT_EQ(report.type, ErrorType::dispose) << report.context.toStdString();
}

TEST_F(ViewModelTeardown, CallbackAddedDuringTeardownNeverRuns) {
    bool lateRan = false;
    {
        ViewModelBinding screen(nullptr);
        screen.read(spec<Alpha>("owner", [&lateRan](Probe& self) {
            // The inner callback is registered while the teardown is already running the outer
            // one. `lateRan` is declared outside the block because the callbacks refer to it after
            // the screen has gone.
            self.onDispose([&self, &lateRan] { self.onDispose([&lateRan] { lateRan = true; }); });
        }));
    }
    // Checked after the deletion as well, so a callback merely put off until then would also be
    // noticed.
    deleteTornDown();
    EXPECT_FALSE(lateRan);
}

using NotifyBatches = ViewModelTest;

// markRebuilt() answers whether the caller should rebuild the binding now. Inside a batch that is
// true for the first call with a binding and false for later ones.
TEST_F(NotifyBatches, MarksEachBindingOncePerOutermostBatch) {
    ViewModelBinding first(nullptr);
    ViewModelBinding second(nullptr);
    EXPECT_TRUE(NotifyBatch::markRebuilt(first));  // no batch open: every call asks
    EXPECT_TRUE(NotifyBatch::markRebuilt(first));

    runInNotifyBatch([&] {
        EXPECT_TRUE(NotifyBatch::markRebuilt(first));
        runInNotifyBatch([&] {
            EXPECT_FALSE(NotifyBatch::markRebuilt(first));  // the nested call joined the outer batch
            EXPECT_TRUE(NotifyBatch::markRebuilt(second));
        });
        // `second` was marked in the nested batch and is still marked after it, so the end of an
        // inner batch clears nothing. Marks last until the outermost batch ends.
        EXPECT_FALSE(NotifyBatch::markRebuilt(second));
    });
    EXPECT_TRUE(NotifyBatch::markRebuilt(first));
}

TEST_F(NotifyBatches, ABodyThatThrowsClosesTheBatch) {
    ViewModelBinding binding(nullptr);
    EXPECT_THROW(runInNotifyBatch([&] {
                     // Marked before the throw, so a batch left open would answer false for this
                     // binding below.
                     NotifyBatch::markRebuilt(binding);
                     throw std::runtime_error("body broke");
                 }),
                 std::runtime_error);
    EXPECT_TRUE(NotifyBatch::markRebuilt(binding));
    // The second call matters: in an open batch it would be false, whereas outside one the answer
    // stays true.
    EXPECT_TRUE(NotifyBatch::markRebuilt(binding));
}

TEST_F(NotifyBatches, NestedNotificationsRebuildAWatchingScreenOnce) {
    CountingBinding screen;
    Alpha* x = screen.binding.watch(spec<Alpha>("x"));
    Beta* y = screen.binding.watch(spec<Beta>("y"));
    x->addListener([y] { y->increment(); });

    // The listener increments y inside x's notification, so y's notification joins x's batch. The
    // screen watches both models but is rebuilt once.
    x->increment();
    EXPECT_EQ(screen.rebuilds, 1);
    y->increment();  // a batch of its own
    EXPECT_EQ(screen.rebuilds, 2);
}

using ViewModelProperties = ViewModelTest;

// The signals of the properties that changed go out with the notification, each once, after the listeners and
// before `changed`; a property set to the value it has is not told of.
TEST_F(ViewModelProperties, EachChangedPropertysSignalGoesOutOnceWithTheNextNotification) {
    // Each case gives the changes made before one notification and the full sequence expected from
    // it. The listener and `changed` are heard even when no property changed.
    const struct {
        const char* name;
        std::function<void(Pair&)> change;
        QStringList expected;
    } cases[] = {
        {"nothing changed", [](Pair&) {}, {"listener", "changed"}},
        {"one property",
         [](Pair& pair) { pair.setSecond("x"); },
         {"listener", "secondChanged", "bothChanged", "changed"}},
        {"set twice",
         [](Pair& pair) {
             pair.setFirst(1);
             pair.setFirst(2);
         },
         {"listener", "firstChanged", "bothChanged", "changed"}},
        {"set to its value",
         [](Pair& pair) {
             pair.setFirst(0);
             pair.setSecond("");
         },
         {"listener", "changed"}},
        {"set and set back",
         [](Pair& pair) {
             // From 0 to 3 and back to 0 still sends the signals: a mark is not withdrawn when the
             // value returns to where it began.
             pair.setFirst(3);
             pair.setFirst(0);
         },
         {"listener", "firstChanged", "bothChanged", "changed"}},
        {"both, in the order they changed",
         [](Pair& pair) {
             // `bothChanged` is marked by both setters but keeps the place of its first mark, so
             // it comes before `firstChanged`.
             pair.setSecond("y");
             pair.setFirst(4);
         },
         {"listener", "secondChanged", "bothChanged", "firstChanged", "changed"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new Pair for each case, since the expected lists assume the starting values 0 and "".
        Pair pair;
        QStringList seen;
        pair.addListener([&] { seen << "listener"; });
        QObject::connect(&pair, &Pair::firstChanged, [&] { seen << "firstChanged"; });
        QObject::connect(&pair, &Pair::secondChanged, [&] { seen << "secondChanged"; });
        QObject::connect(&pair, &Pair::bothChanged, [&] { seen << "bothChanged"; });
        QObject::connect(&pair, &ViewModel::changed, [&] { seen << "changed"; });
        test.change(pair);
        EXPECT_TRUE(seen.isEmpty());  // nothing goes out before the notification
        pair.notifyListeners();
        EXPECT_EQ(seen, test.expected);
        seen.clear();
        pair.notifyListeners();  // what went out is not sent again
        EXPECT_EQ(seen, (QStringList{"listener", "changed"}));
    }

    // A listener's change goes out with the notification that runs it.
    Pair pair;
    QStringList seen;
    // Listeners run before the pending signals are sent, so a mark made here is still in time for
    // the same round.
    pair.addListener([&] { pair.setFirst(7); });
    QObject::connect(&pair, &Pair::firstChanged, [&] { seen << "firstChanged"; });
    pair.notifyListeners();
    EXPECT_EQ(seen, QStringList{"firstChanged"});
}

// QML evaluates a binding again when a property that it reads has changed, and no other binding.
TEST_F(ViewModelProperties, AChangeReEvaluatesOnlyTheBindingsThatReadTheProperty) {
    QQmlEngine engine;
    Pair pair;
    BindingTally tally;
    // note() counts one evaluation under the given name and hands the value through, so the
    // bindings keep real values. `firstTwice` reads the property twice to show that it is still
    // evaluated once per change. The view is declared last and so destroyed first, while the
    // engine, the pair and the tally that it uses still exist.
    const std::unique_ptr<QObject> view = createTallied(engine, R"(
        import QtQml
        QtObject {
            required property var pair
            required property var tally
            property int first: tally.note("first", pair.first)
            property string second: tally.note("second", pair.second)
            property string both: tally.note("both", pair.both)
            property string firstTwice: tally.note("first twice", pair.first + "/" + pair.first)
        }
    )", "pair", &pair, tally);
    ASSERT_NE(view, nullptr);
    // take() also empties the tally, so each check sees only the evaluations since the one before.
    // These first counts come from creating the view.
    EXPECT_EQ(tally.take(), (QMap<QString, int>{{"first", 1}, {"second", 1}, {"both", 1}, {"first twice", 1}}));

    pair.setFirst(5);
    EXPECT_TRUE(tally.take().isEmpty());  // not before the notification
    pair.notifyListeners();
    EXPECT_EQ(tally.take(), (QMap<QString, int>{{"first", 1}, {"both", 1}, {"first twice", 1}}));
    EXPECT_EQ(view->property("firstTwice").toString(), "5/5");

    pair.setSecond("x");
    pair.notifyListeners();
    EXPECT_EQ(tally.take(), (QMap<QString, int>{{"second", 1}, {"both", 1}}));
    EXPECT_EQ(view->property("both").toString(), "5x");

    pair.notifyListeners();  // nothing changed: no binding runs
    EXPECT_TRUE(tally.take().isEmpty());
}

}  // namespace
}  // namespace tl::test

#include "view_model_test.moc"
