// The root view and the screens of a real view tree: the services' start, the theme and title that follow
// the preferences, screens that pause while offstage, covered or hidden, and the viewer's fade over the shell.
#include "app/core/view_model/app_lifecycle.h"
#include "app/core/view_model/pause_aware_controller.h"
#include "app/database/store/app_settings.h"
#include "app/shell/accessible_text.h"
#include "app/shell/app_root_state.h"
#include "app/shell/app_start.h"
#include "engine/engine_view.h"
#include "tests/support/binding_tally.h"
#include "tests/support/run_task.h"

#include <QAccessible>
#include <QAnimationDriver>
#include <QCoro/QCoroFuture>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTest>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace tl {
namespace {

using namespace Qt::StringLiterals;
using test::processEventsUntil;
using test::runTask;

// Records what the root view sends to the window, and passes it on.
class RecordingWindow : public WindowManager {
public:
    using WindowManager::WindowManager;
    void setTitle(const QString& title) override {
        titles.append(title);
        WindowManager::setTitle(title);
    }
    void setFrameBrightness(FrameBrightness brightness) override { frames.append(name(brightness)); }
    QStringList titles;
    QStringList frames;
};

// A screen that watches one shared counter and counts its rebuilds.
class Counter : public ViewModel {
    Q_OBJECT
public:
    void increment() { notifyListeners(); }
};

const ViewModelSpec<Counter>& counterSpec() {
    static const ViewModelSpec<Counter> spec([] { return std::make_unique<Counter>(); }, u"test-counter"_s);
    return spec;
}

class CountingScreen : public ScreenState {
    Q_OBJECT
public:
    int rebuilds = 0;

protected:
    void setUp() override {
        binding().watch(counterSpec());
        connect(this, &ScreenState::rebuilt, this, [this] { ++rebuilds; });
    }
};

// A screen that notes when its own set-up and its dependencies step run.
class OrderedScreen : public ScreenState {
    Q_OBJECT
public:
    QStringList steps;

protected:
    void setUp() override { steps.append(u"set-up"_s); }
    Route* enclosingRoute() override {
        steps.append(u"dependencies"_s);
        return ScreenState::enclosingRoute();
    }
};

// Animation time that moves only when the test moves it, so a fade goes through the same values on any
// machine. An endless animation keeps the clock running from the start: no wall time slips in between two
// animations.
class SteppedAnimationClock : public QAnimationDriver {
public:
    SteppedAnimationClock() {
        install();
        keepRunning_.setStartValue(0.0);
        keepRunning_.setEndValue(1.0);
        keepRunning_.setDuration(1000);
        keepRunning_.setLoopCount(-1);
        keepRunning_.start();
        step(0);  // whatever time passed before the clock started goes to the endless animation
    }
    ~SteppedAnimationClock() override {
        keepRunning_.stop();
        uninstall();
    }
    qint64 elapsed() const override { return now_; }
    // Lets the animations started since the last step join in, then moves them all on by `ms`.
    void step(qint64 ms) {
        QCoreApplication::sendPostedEvents();
        now_ += ms;
        advance();
    }

private:
    qint64 now_ = 0;
    QVariantAnimation keepRunning_;
};

class RootViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registerViewTypes();
        qmlRegisterType<CountingScreen>("ShellTest", 1, 0, "CountingScreen");
        qmlRegisterType<OrderedScreen>("ShellTest", 1, 0, "OrderedScreen");
    }

    QQuickItem* create(const QByteArray& qml, const QUrl& url = {}) {
        QQmlComponent component(&engine);
        if (url.isEmpty()) {
            component.setData(qml, QUrl(u"qrc:/test.qml"_s));
        } else {
            component.loadUrl(url);
        }
        auto* item = qobject_cast<QQuickItem*>(component.create());
        EXPECT_NE(item, nullptr) << component.errorString().toStdString();
        view.setRootItem(item);
        return item;
    }
    // Runs the deliveries of the pause sources, which reach the screens from the event loop.
    static void deliver() {
        for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
    }

    QQmlEngine engine;
    EngineView view;
};

TEST_F(RootViewTest, TheRootStartsTheServicesInOrderAndFollowsThePreferences) {
    const std::shared_ptr<AppDatabase> database = sharedAppDatabase();
    runTask(writeSetting(*database, u"theme"_s, u"light"_s));
    runTask(writeSetting(*database, u"language"_s, u"ja"_s));
    RecordingWindow window(view);
    AppRouter router;
    QStringList started;
    // The library host and the server host start for real in the program test; here their places are taken.
    std::vector<ServiceStart> starts = sharedServiceStarts();
    ASSERT_EQ(starts.size(), 4U);
    starts[1] = [&started](ViewModelBinding&) { started.append(u"library host"_s); };
    starts[2] = [&started](ViewModelBinding&) { started.append(u"server host"_s); };
    peerTransferStartSlot() = [&started](ViewModelBinding&) { started.append(u"peer transfer"_s); };
    AppRootState::setEnvironment({&window, nullptr, &router, starts});

    auto* root = qobject_cast<AppRootState*>(create({}, rootViewUrl()));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(started, (QStringList{u"library host"_s, u"server host"_s, u"peer transfer"_s}));
    // The routed content stays covered until the app lock has read its record.
    auto* cover = root->findChild<QQuickItem*>(u"lock-loading-cover"_s);
    ASSERT_NE(cover, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return !cover->isVisible(); }));
    EXPECT_FALSE(root->lockLoading());
    // Before the load: the system's theme (no desktop preference here: light, frame untouched).
    AppPreferences* preferences = nullptr;
    {
        ViewModelBinding reader(nullptr);
        preferences = reader.read(appPreferencesSpec());
        runTask([](QFuture<void> loading) -> QCoro::Task<void> { co_await loading; }(preferences->load()));
        reader.dispose();
    }
    ASSERT_TRUE(processEventsUntil([&] { return window.frames == QStringList{u"light"_s}; }));
    EXPECT_FALSE(root->dark());
    EXPECT_EQ(root->colors().value(u"background"_s).value<QColor>(), QColor(u"#FFFCF5"_s));

    runTask(preferences->setTheme(ThemeChoice::dark));
    ASSERT_TRUE(processEventsUntil([&] { return root->dark(); }));
    EXPECT_EQ(root->colors().value(u"background"_s).value<QColor>(), QColor(u"#1A1512"_s));
    // The colours the shell paints with move to the dark palette too.
    auto* shell = root->findChild<QQuickItem*>(u"shell"_s);
    ASSERT_NE(shell, nullptr);
    const auto shellColor = [shell](const char* role) {
        return shell->property("colors").value<QObject*>()->property(role).value<QColor>();
    };
    EXPECT_TRUE(processEventsUntil([&] { return shellColor("border") == QColor(u"#3A2F28"_s); }));
    runTask(preferences->setLanguage(LanguageChoice::zh));
    ASSERT_TRUE(processEventsUntil([&] { return view.title() == u"溪岚影匣珍藏"_s; }));
    runTask(preferences->setLanguage(LanguageChoice::zhHant));
    ASSERT_TRUE(processEventsUntil([&] { return view.title() == u"溪嵐影匣珍藏"_s; }));
    // A rebuild that changes neither sends nothing.
    runTask(preferences->setTheme(ThemeChoice::dark));
    deliver();
    EXPECT_EQ(window.frames, (QStringList{u"light"_s, u"dark"_s}));
    EXPECT_EQ(window.titles, (QStringList{u"Brindel Glimmerhold"_s, u"溪岚影匣珍藏"_s, u"溪嵐影匣珍藏"_s}));

    runTask(preferences->setTheme(ThemeChoice::system));
    runTask(preferences->setLanguage(LanguageChoice::system));
    view.setRootItem(nullptr);
    peerTransferStartSlot() = {};
    AppRootState::setEnvironment({});
}

// The watcher sees the pointer's presses, moves and wheel turns on the items inside it, and the keys, and takes
// none of them.
TEST_F(RootViewTest, TheActivityWatcherSeesPointerInputAndLetsItThrough) {
    QQuickItem* scene = create(R"(
        import QtQuick
        import Glimmerhold
        ActivityWatcher {
            width: 200; height: 200
            property int seen: 0
            property int clicks: 0
            onActivity: seen += 1
            MouseArea { anchors.fill: parent; onClicked: parent.clicks += 1 }
        }
    )");
    ASSERT_NE(scene, nullptr);
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, tl::test::kPatienceMs));

    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(scene->property("clicks").toInt(), 1);
    const int afterClick = scene->property("seen").toInt();
    EXPECT_GE(afterClick, 1);
    QTest::mouseMove(&view, QPoint(120, 80));
    EXPECT_GT(scene->property("seen").toInt(), afterClick);
    const int afterMove = scene->property("seen").toInt();
    QWheelEvent wheel(QPointF(60, 60), view.mapToGlobal(QPointF(60, 60)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    EXPECT_GT(scene->property("seen").toInt(), afterMove);
    const int afterWheel = scene->property("seen").toInt();
    QTest::keyClick(&view, Qt::Key_A);
    EXPECT_GT(scene->property("seen").toInt(), afterWheel);
    view.hide();
    view.setRootItem(nullptr);
}

// The screen's own set-up comes with the mixin's, before the first dependencies step; the dependencies step
// runs again when the screen moves to another page.
TEST_F(RootViewTest, AScreensOwnSetUpRunsBeforeItsDependenciesStep) {
    QQuickItem* scene = create(R"(
        import QtQuick
        import Glimmerhold
        import ShellTest
        Item {
            RoutePage { objectName: "first"; OrderedScreen { objectName: "screen" } }
            RoutePage { objectName: "second" }
        }
    )");
    ASSERT_NE(scene, nullptr);
    auto* screen = scene->findChild<OrderedScreen*>(u"screen"_s);
    ASSERT_NE(screen, nullptr);
    // (Placing the scene in the view runs the dependencies step again.)
    EXPECT_EQ(screen->steps.mid(0, 2), (QStringList{u"set-up"_s, u"dependencies"_s}));

    const qsizetype before = screen->steps.size();
    screen->setParentItem(scene->findChild<RoutePageItem*>(u"second"_s));
    EXPECT_GT(screen->steps.size(), before);
    EXPECT_EQ(screen->steps.count(u"set-up"_s), 1);
    EXPECT_EQ(screen->steps.count(u"dependencies"_s), screen->steps.size() - 1);
    view.setRootItem(nullptr);
}

TEST_F(RootViewTest, ScreensPauseWhileOffstageCoveredOrHidden) {
    Route page;
    Route cover;
    QQuickItem* scene = create(R"(
        import QtQuick
        import QtQuick.Layouts
        import Glimmerhold
        import ShellTest
        Item {
            width: 400; height: 300
            property alias branch: branches.currentIndex
            StackLayout {
                id: branches
                anchors.fill: parent
                CountingScreen { objectName: "shown" }
                CountingScreen { objectName: "offstage" }
            }
            RoutePage { objectName: "page"; CountingScreen { objectName: "routed" } }
        }
    )");
    ASSERT_NE(scene, nullptr);
    scene->findChild<RoutePageItem*>(u"page"_s)->setRoute(&page);
    auto* shown = scene->findChild<CountingScreen*>(u"shown"_s);
    auto* offstage = scene->findChild<CountingScreen*>(u"offstage"_s);
    auto* routed = scene->findChild<CountingScreen*>(u"routed"_s);
    ViewModelBinding reader(nullptr);
    Counter* counter = reader.read(counterSpec());
    deliver();

    counter->increment();
    EXPECT_EQ(shown->rebuilds, 1);
    EXPECT_EQ(offstage->rebuilds, 0);
    EXPECT_EQ(routed->rebuilds, 1);

    // Switching branches: the one that comes onstage catches up once.
    scene->setProperty("branch", 1);
    deliver();
    EXPECT_EQ(offstage->rebuilds, 1);
    counter->increment();
    EXPECT_EQ(shown->rebuilds, 1);
    EXPECT_EQ(offstage->rebuilds, 2);

    // A page over the routed screen pauses it until it is popped.
    globalRouteObserver().didPush(cover, &page);
    deliver();
    counter->increment();
    counter->increment();
    EXPECT_EQ(routed->rebuilds, 2);
    EXPECT_EQ(offstage->rebuilds, 4);
    globalRouteObserver().didPop(cover, &page);
    deliver();
    EXPECT_EQ(routed->rebuilds, 3);

    // Hidden with the window: every screen waits until it is back.
    AppLifecycleWatcher::instance().didChangeAppLifecycleState(AppLifecycleState::hidden);
    deliver();
    counter->increment();
    EXPECT_EQ(offstage->rebuilds, 4);
    AppLifecycleWatcher::instance().didChangeAppLifecycleState(AppLifecycleState::inactive);
    deliver();
    EXPECT_EQ(offstage->rebuilds, 4);
    AppLifecycleWatcher::instance().didChangeAppLifecycleState(AppLifecycleState::resumed);
    deliver();
    EXPECT_EQ(offstage->rebuilds, 5);
    EXPECT_EQ(routed->rebuilds, 4);
    EXPECT_EQ(shown->rebuilds, 1);  // still offstage: it catches up only when its branch is shown again

    view.setRootItem(nullptr);
    counter->increment();  // the screens are gone: nothing reaches them
    reader.dispose();
}

// A viewer page that leaves fades out over the shell at the pace of 300 ms for the whole way and only then
// goes, while the router has dropped it at once: the shell resumes right away.
TEST_F(RootViewTest, TheViewerFadesOutOverTheShellWhenItLeaves) {
    struct Case {
        const char* name;
        qint64 shownFor;  // how long the page has faded in when it leaves (the fade-in takes 200 ms)
        bool popped;      // popped, or left by switching to a branch
        double opacityAtLeave;
        qint64 fadeOutFor;  // what the fade-out takes from there
    };
    const Case cases[] = {
        {"popped when shown", 250, true, 1.0, 300},
        {"popped while fading in", 100, true, 0.5, 150},
        {"left for a branch", 250, false, 1.0, 300},
    };
    SteppedAnimationClock clock;
    AppRouter router;
    AppRootState::setEnvironment({nullptr, nullptr, &router, {}});
    auto* root = qobject_cast<AppRootState*>(create({}, rootViewUrl()));
    ASSERT_NE(root, nullptr);
    // The app lock's first read of its record ends before the test does.
    ASSERT_TRUE(processEventsUntil([root] { return !root->lockLoading(); }));
    RoutePauseProvider shellPage;
    shellPage.watchRoute(*router.shellRoute());
    PauseAwareController shell([] {}, [] {}, {}, {&shellPage});

    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(router.push(u"/viewer/phone%2Fa1"_s));
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(shell.isPaused());
        const QPointer<RoutePageItem> page = root->findChild<RoutePageItem*>(u"viewer-page"_s);
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(page->route(), router.viewer()->top());
        EXPECT_EQ(page->opacity(), 0.0);
        clock.step(test.shownFor);
        EXPECT_DOUBLE_EQ(page->opacity(), test.opacityAtLeave);

        if (test.popped) {
            ASSERT_TRUE(router.pop());
            QCoreApplication::sendPostedEvents();
            EXPECT_FALSE(shell.isPaused());
        } else {
            router.goBranch(2);
        }
        EXPECT_EQ(router.viewer()->count(), 0);
        EXPECT_EQ(router.location(), test.popped ? u"/"_s : u"/devices"_s);
        // Still shown, with no route of its own, over the shell; halfway through it is half as opaque.
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(page->route(), nullptr);
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(root->findChild<QQuickItem*>(u"shell"_s)->isVisible());
        EXPECT_EQ(page->opacity(), test.opacityAtLeave);
        clock.step(test.fadeOutFor / 2);
        ASSERT_FALSE(page.isNull());
        EXPECT_DOUBLE_EQ(page->opacity(), test.opacityAtLeave / 2);
        EXPECT_EQ(page->findChild<QQuickItem*>(u"placeholder-screen"_s)->property("text").toString(),
                  u"ViewerScreen"_s);
        clock.step(test.fadeOutFor - test.fadeOutFor / 2);
        EXPECT_TRUE(processEventsUntil([&page] { return page.isNull(); }));
        router.goBranch(0);
    }
    view.setRootItem(nullptr);
    AppRootState::setEnvironment({});
}

// The root state's properties each have their own change signal: a theme change evaluates again the bindings of
// the palette only, a language change those of the title only.
TEST_F(RootViewTest, ARootPropertysChangeReEvaluatesOnlyItsOwnBindings) {
    AppRouter router;
    AppRootState::setEnvironment({nullptr, nullptr, &router, {}});
    test::BindingTally tally;
    engine.rootContext()->setContextProperty(u"tally"_s, &tally);
    auto* root = qobject_cast<AppRootState*>(create(R"(
        import QtQuick
        import Glimmerhold
        AppRootState {
            property bool shownDark: tally.note("dark", dark)
            property var shownColors: tally.note("colors", colors)
            property string shownTitle: tally.note("title", title)
            property bool shownCover: tally.note("lockLoading", lockLoading)
        }
    )"));
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(processEventsUntil([root] { return !root->lockLoading(); }));
    ViewModelBinding reader(nullptr);
    AppPreferences* preferences = reader.read(appPreferencesSpec());
    runTask([](QFuture<void> loading) -> QCoro::Task<void> { co_await loading; }(preferences->load()));
    deliver();
    tally.take();

    runTask(preferences->setTheme(ThemeChoice::dark));
    ASSERT_TRUE(processEventsUntil([root] { return root->dark(); }));
    deliver();
    EXPECT_EQ(tally.take(), (QMap<QString, int>{{u"dark"_s, 1}, {u"colors"_s, 1}}));
    runTask(preferences->setLanguage(LanguageChoice::zh));
    ASSERT_TRUE(processEventsUntil([root] { return root->title() == u"溪岚影匣珍藏"_s; }));
    deliver();
    EXPECT_EQ(tally.take(), (QMap<QString, int>{{u"title"_s, 1}}));

    runTask(preferences->setTheme(ThemeChoice::system));
    runTask(preferences->setLanguage(LanguageChoice::system));
    reader.dispose();
    view.setRootItem(nullptr);
    AppRootState::setEnvironment({});
}

TEST(AccessibleText, IsTheTextAsAControlShowsIt) {
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {u"Send && Receive"_s, u"Send & Receive"_s},
        {u"&Open"_s, u"Open"_s},
        {u"Save &As…"_s, u"Save As…"_s},
        {u"a && b && c"_s, u"a & b & c"_s},
        {u"&&&x"_s, u"&x"_s},
        {u"ends &"_s, u"ends "_s},
        {u"Plain"_s, u"Plain"_s},
        {QString(), QString()},
    };
    for (const auto& test : cases)
        EXPECT_EQ(AccessibleText::withoutMnemonics(test.text), test.shown) << test.text.toStdString();
}

// Every control and text of the root view that our QML makes tells the accessibility bus a role and the text it
// shows; the branch list's current branch is its selected item.
TEST_F(RootViewTest, EveryControlCarriesItsRoleAndShownTextForTheAccessibilityBus) {
    AppRouter router;
    AppRootState::setEnvironment({nullptr, nullptr, &router, {}});
    auto* root = qobject_cast<AppRootState*>(create({}, rootViewUrl()));
    ASSERT_NE(root, nullptr);
    view.setTitle(u"Brindel Glimmerhold"_s);
    ASSERT_TRUE(processEventsUntil([root] { return !root->lockLoading(); }));

    // The items that the module's QML files make, not the insides of Qt's controls. An item whose type is a QML
    // file (a Label, an ItemDelegate) runs in a context of that file, made inside the one that created it.
    const auto ours = [](QQuickItem* item) {
        const QQmlContext* context = qmlContext(item);
        if (context && context->contextObject() == item) context = context->parentContext();
        return context && context->baseUrl().toString().contains(u"/Glimmerhold/"_s);
    };
    // Every item under the root in the visual tree (the delegates of views and repeaters too).
    QList<QQuickItem*> items;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* parent) {
        for (QQuickItem* child : parent->childItems()) {
            items.append(child);
            collect(child);
        }
    };
    collect(root);
    const auto named = [&items](const QString& name) {
        const auto found =
            std::find_if(items.begin(), items.end(), [&](QQuickItem* i) { return i->objectName() == name; });
        return found == items.end() ? nullptr : *found;
    };
    int checked = 0;
    for (QQuickItem* item : std::as_const(items)) {
        if (!ours(item) || !(item->inherits("QQuickControl") || item->inherits("QQuickText"))) continue;
        const QString shown = item->property("text").toString();
        SCOPED_TRACE(item->objectName().toStdString() + " " + shown.toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        ASSERT_NE(accessible, nullptr);
        EXPECT_NE(accessible->role(), QAccessible::NoRole);
        EXPECT_NE(accessible->role(), QAccessible::Client);
        EXPECT_EQ(accessible->text(QAccessible::Name), AccessibleText::withoutMnemonics(shown));
        EXPECT_FALSE(shown.isEmpty());
        ++checked;
    }
    EXPECT_GE(checked, 8 + 1 + 2);  // the branches, the title and a placeholder's two lines

    const auto branch = [&named](int index) {
        QQuickItem* item = named(u"nav-%1"_s.arg(index));
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    };
    ASSERT_NE(branch(6), nullptr);
    EXPECT_EQ(branch(6)->text(QAccessible::Name), u"Send & Receive"_s);
    EXPECT_EQ(branch(6)->role(), QAccessible::ListItem);
    EXPECT_EQ(branch(6)->parent()->role(), QAccessible::List);
    const auto selected = [&branch] {
        QList<int> indexes;
        for (int index = 0; index < 8; ++index)
            if (branch(index)->state().selected) indexes.append(index);
        return indexes;
    };
    EXPECT_EQ(selected(), QList<int>{0});
    router.goBranch(6);
    EXPECT_EQ(selected(), QList<int>{6});
    view.setRootItem(nullptr);
    AppRootState::setEnvironment({});
}

}  // namespace
}  // namespace tl

#include "root_view_test.moc"
