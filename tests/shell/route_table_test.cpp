// Locations and the screens they show, and the router's branch stacks.
#include "app/shell/route_table.h"
#include "app/core/view_model/pause_aware_controller.h"
#include "app/shell/app_router.h"
#include "tests/support/tallied_qml.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

namespace tl {
namespace {

using namespace Qt::StringLiterals;

// Checks location strings both ways, read into a screen with its branch and arguments and built
// from values, then drives a router and compares what its stacks, routes, row signals and QML
// bindings make of each step. The table tests need no router; each router test makes its own,
// which starts at "/" on branch 0. The steps inside a router test build on each other, so their
// order matters. Pause states are read only after the posted events are sent, since they change on
// delivery.
struct Case {
    QString location;
    QString screen;
    std::optional<int> branch;
    QVariantMap arguments;
};

TEST(RouteTable, LocationsBuildTheirScreensWithTheirValues) {
    // An invalid value marks an argument that the screen takes but the location leaves out. Its
    // key must still be in the map: an empty map would not compare equal.
    const QVariant none;
    const Case cases[] = {
        {u"/"_s, u"TimelineScreen"_s, 0, {{u"album"_s, none}}},
        {u"/album/Summer%202024"_s, u"TimelineScreen"_s, 0, {{u"album"_s, u"Summer 2024"_s}}},
        {u"/albums"_s, u"AlbumsPage"_s, 0, {{u"folderPath"_s, QStringList()}}},
        {u"/albums?folder=A&folder=B"_s, u"AlbumsPage"_s, 0, {{u"folderPath"_s, QStringList{u"A"_s, u"B"_s}}}},
        {u"/folders?folder=Phone+1&folder=2024%2F05"_s,
         u"FoldersPage"_s,
         0,
         {{u"folderPath"_s, QStringList{u"Phone 1"_s, u"2024/05"_s}}}},
        {u"/transfers"_s, u"TransfersPage"_s, 1, {}},
        {u"/devices"_s, u"DevicesPage"_s, 2, {}},
        {u"/settings"_s, u"SettingsPage"_s, 3, {}},
        {u"/settings/privacy"_s, u"PrivacyPage"_s, 3, {}},
        {u"/settings/feedback"_s, u"FeedbackPage"_s, 3, {}},
        {u"/trash"_s, u"TrashScreen"_s, 4, {}},
        {u"/imported"_s, u"ImportedScreen"_s, 5, {}},
        {u"/peers"_s, u"NearbyScreen"_s, 6, {{u"chat"_s, none}}},
        {u"/peers?chat=Anna+Pixel"_s, u"NearbyScreen"_s, 6, {{u"chat"_s, u"Anna Pixel"_s}}},
        {u"/peers/batch/b%201"_s, u"TransferBatchScreen"_s, 6, {{u"id"_s, u"b 1"_s}}},
        {u"/private"_s, u"PrivateScreen"_s, 7, {}},
        {u"/viewer/phone%2Fasset-1"_s,
         u"ViewerScreen"_s,
         std::nullopt,
         {{u"id"_s, u"phone/asset-1"_s},
          {u"album"_s, none},
          {u"trash"_s, false},
          {u"imported"_s, false},
          {u"private"_s, false}}},
        // Only the exact text "1" turns a flag on.
        {u"/viewer/x?trash=true&imported=1&private=01&album=Trip+2"_s,
         u"ViewerScreen"_s,
         std::nullopt,
         {{u"id"_s, u"x"_s},
          {u"album"_s, u"Trip 2"_s},
          {u"trash"_s, false},
          {u"imported"_s, true},
          {u"private"_s, false}}},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.location.toStdString());
        const std::optional<RoutedScreen> routed = matchLocation(expected.location);
        // Stops the test here on a failed match, because the lines below dereference the optional.
        ASSERT_TRUE(routed.has_value());
        EXPECT_EQ(routed->screen, expected.screen);
        EXPECT_EQ(routed->branch, expected.branch);
        EXPECT_EQ(routed->arguments, expected.arguments);
    }
    // Near misses of known locations: an unknown child, a missing id or album name after "/viewer"
    // and "/album", and "albums" without its leading slash.
    for (const QString& unknown : {u"/nowhere"_s, u"/settings/other"_s, u"/viewer"_s, u"albums"_s, u"/album"_s})
        EXPECT_FALSE(matchLocation(unknown).has_value()) << unknown.toStdString();
}

TEST(RouteTable, BuiltLocationsCarryTheirValuesBack) {
    // In a query value a space becomes "+", and "&" must become "%26", or the chat name would end
    // after "Anna Pixel".
    EXPECT_EQ(conversationLocation(u"Anna Pixel&Co"_s), u"/peers?chat=Anna+Pixel%26Co"_s);
    EXPECT_EQ(matchLocation(conversationLocation(u"Anna Pixel&Co"_s))->arguments.value(u"chat"_s), u"Anna Pixel&Co"_s);
    // In a path segment a space becomes "%20", and "/" must become "%2F", or "a b/c" would split
    // into two segments.
    EXPECT_EQ(receivedBatchLocation(u"a b/c"_s), u"/peers/batch/a%20b%2Fc"_s);
    EXPECT_EQ(matchLocation(receivedBatchLocation(u"a b/c"_s))->arguments.value(u"id"_s), u"a b/c"_s);

    const QString item = u"phone 1/asset"_s;
    EXPECT_EQ(viewerLocation(item), u"/viewer/phone%201%2Fasset"_s);
    EXPECT_EQ(viewerLocation(item, {.album = u"Trip & more"_s}), u"/viewer/phone%201%2Fasset?album=Trip+%26+more"_s);
    EXPECT_EQ(viewerLocation(item, {.trash = true}), u"/viewer/phone%201%2Fasset?trash=1"_s);
    EXPECT_EQ(viewerLocation(item, {.imported = true}), u"/viewer/phone%201%2Fasset?imported=1"_s);
    // A flag that is off is left out, and one that is on is written as "1", the text that
    // matchLocation accepts. The field privateSpace travels as "private".
    EXPECT_EQ(viewerLocation(item, {.trash = true, .privateSpace = true}),
              u"/viewer/phone%201%2Fasset?private=1&trash=1"_s);
    const QVariantMap viewer = matchLocation(viewerLocation(item, {.trash = true, .privateSpace = true}))->arguments;
    EXPECT_EQ(viewer.value(u"id"_s), item);
    EXPECT_TRUE(viewer.value(u"private"_s).toBool());
    EXPECT_TRUE(viewer.value(u"trash"_s).toBool());
}

// Lists a stack from its first screen to its top one, reading the pages through the model's index
// and user role as a view would.
QStringList locations(PageStack& stack) {
    QStringList result;
    for (int row = 0; row < stack.count(); ++row)
        result.append(stack.data(stack.index(row), Qt::UserRole).value<RoutedPage*>()->location());
    return result;
}

TEST(AppRouter, BranchesKeepTheirOwnStacks) {
    AppRouter router;
    EXPECT_EQ(router.location(), u"/"_s);
    // A location that matches no screen is refused and leaves the router where it was.
    EXPECT_FALSE(router.go(u"/nowhere"_s));
    EXPECT_EQ(router.location(), u"/"_s);

    ASSERT_TRUE(router.go(u"/folders?folder=A"_s));
    // Going to a location below the branch's first screen puts that screen underneath, so there
    // are two pages and a pop has somewhere to return to.
    EXPECT_EQ(locations(*router.branch(0)), (QStringList{u"/"_s, u"/folders?folder=A"_s}));
    ASSERT_TRUE(router.push(u"/settings/feedback"_s));
    EXPECT_EQ(router.currentBranch(), 3);
    // A push into another branch switches to it, but adds only the pushed page: "/settings" is not
    // put beneath it, unlike after go.
    EXPECT_EQ(locations(*router.branch(3)), QStringList{u"/settings/feedback"_s});

    // Switching back restores the branch's remembered location, or its initial one when asked.
    router.goBranch(0);
    EXPECT_EQ(router.location(), u"/folders?folder=A"_s);
    router.goBranch(6);
    // Branch 6 has not been visited yet, so it has no remembered location and opens at its initial
    // one.
    EXPECT_EQ(router.location(), u"/peers"_s);
    router.goBranch(0, true);
    EXPECT_EQ(locations(*router.branch(0)), QStringList{u"/"_s});

    // The viewer covers the branch, which keeps its stack; popping it shows the same branch again.
    ASSERT_TRUE(router.push(u"/album/Trip"_s));
    // The viewer goes on a stack of its own. Branch 0 still holds "/" and "/album/Trip", so the
    // first pop closes the viewer, the second removes the album and the third finds nothing to
    // remove.
    ASSERT_TRUE(router.push(u"/viewer/x?album=Trip"_s));
    EXPECT_EQ(router.location(), u"/viewer/x?album=Trip"_s);
    EXPECT_TRUE(router.pop());
    EXPECT_EQ(router.location(), u"/album/Trip"_s);
    EXPECT_TRUE(router.pop());
    EXPECT_FALSE(router.pop());  // a branch's first screen stays
    EXPECT_EQ(router.location(), u"/"_s);
}

TEST(AppRouter, PushesAndPopsPauseTheCoveredPage) {
    AppRouter router;
    RoutePauseProvider libraryPage;
    RoutePauseProvider shellPage;
    // Watches the route of the "/" page that is on top now; pages pushed later do not change which
    // route is watched.
    libraryPage.watchRoute(*router.branch(0)->top());
    shellPage.watchRoute(*router.shellRoute());
    // The callbacks do nothing because only isPaused() is read. The providers are declared before
    // the controllers, and the router before both, so each outlives what uses it.
    PauseAwareController library([] {}, [] {}, {}, {&libraryPage});
    PauseAwareController shell([] {}, [] {}, {}, {&shellPage});

    router.push(u"/albums"_s);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(library.isPaused());
    router.push(u"/viewer/x"_s);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(shell.isPaused());
    // The first pop uncovers the shell, the second the library page; both deliveries go out
    // together below.
    router.pop();
    router.pop();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(shell.isPaused());
    EXPECT_FALSE(library.isPaused());

    // The viewer shown or left by "go" covers and uncovers the shell like a push and a pop.
    router.go(u"/viewer/x"_s);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(shell.isPaused());
    // One viewer location replaces another, so the shell stays covered throughout.
    router.go(u"/viewer/y"_s);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(shell.isPaused());
    router.go(u"/peers"_s);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(shell.isPaused());
    EXPECT_EQ(router.viewer()->count(), 0);
    router.push(u"/viewer/x"_s);
    // Switching branches also closes the viewer. No events are sent between the push and this
    // call, so the cover and its end are delivered together and the end must win.
    router.goBranch(0);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(shell.isPaused());
    EXPECT_FALSE(library.isPaused());

    // Replacing the location posts nothing: the page that goes is not told it was covered.
    router.push(u"/albums"_s);
    QCoreApplication::sendPostedEvents();
    router.go(u"/"_s);
    QCoreApplication::sendPostedEvents();
    // This pause comes from the push of "/albums". As go replaces the pages without posting a pop,
    // nothing lifts it from the old page.
    EXPECT_TRUE(library.isPaused());
}

// Replacing a stack reaches the views as its rows removed and the new ones inserted, never as a reset.
TEST(AppRouter, ReplacingAStackRemovesAndInsertsRows) {
    AppRouter router;
    PageStack& library = *router.branch(0);
    // Checks the model's consistency at every change and aborts on the first breach.
    QAbstractItemModelTester tester(&library, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(&library, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&library, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&library, &QAbstractItemModel::rowsInserted);
    QSignalSpy count(&library, &PageStack::countChanged);
    const auto rows = [](QSignalSpy& spy) {
        QStringList taken;
        // Arguments 1 and 2 of both row signals are the first and last row, so "0-1" means two
        // rows. Each signal gives one entry, so the comparisons also demand a single signal per
        // step.
        for (const QList<QVariant>& signal : std::as_const(spy))
            taken.append(u"%1-%2"_s.arg(signal.at(1).toInt()).arg(signal.at(2).toInt()));
        spy.clear();
        return taken;
    };

    ASSERT_TRUE(router.go(u"/folders?folder=A"_s));
    EXPECT_EQ(rows(removed), QStringList{u"0-0"_s});
    EXPECT_EQ(rows(inserted), QStringList{u"0-1"_s});
    // Counts signals, not pages, and this spy is never cleared. Going from one page to two signals
    // once, although the rows are removed before the new ones come in.
    EXPECT_EQ(count.count(), 1);
    ASSERT_TRUE(router.go(u"/"_s));
    EXPECT_EQ(rows(removed), QStringList{u"0-1"_s});
    EXPECT_EQ(rows(inserted), QStringList{u"0-0"_s});
    EXPECT_EQ(count.count(), 2);
    ASSERT_TRUE(router.go(u"/"_s));  // as many pages as before: no count change
    EXPECT_EQ(rows(removed), QStringList{u"0-0"_s});
    EXPECT_EQ(rows(inserted), QStringList{u"0-0"_s});
    EXPECT_EQ(count.count(), 2);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(locations(library), QStringList{u"/"_s});
}

// QML that shows the router's branch and location evaluates again only the bindings of what a step changed.
TEST(AppRouter, AStepReEvaluatesOnlyTheBindingsOfWhatItChanged) {
    AppRouter router;
    test::BindingTally tally;
    QQmlEngine engine;
    const std::unique_ptr<QObject> view = test::createTallied(engine, R"(
        import QtQml
        QtObject {
            required property var router
            required property var tally
            property int branch: tally.note("branch", router.currentBranch)
            property string location: tally.note("location", router.location)
        }
    )", u"router"_s, &router, tally);
    ASSERT_NE(view, nullptr);
    // Discards the evaluations made while the object was created, so the first step starts from
    // zero.
    tally.take();

    const struct {
        const char* step;
        std::function<void()> run;
        // A binding missing from the map must not have run at all, and one listed with 1 must not
        // have run twice.
        QMap<QString, int> evaluated;
    } steps[] = {
        {"a location in the same branch", [&] { router.go(u"/folders?folder=A"_s); }, {{u"location"_s, 1}}},
        {"another branch", [&] { router.goBranch(3); }, {{u"branch"_s, 1}, {u"location"_s, 1}}},
        {"the same branch again", [&] { router.goBranch(3); }, {}},
        {"the viewer over it", [&] { router.push(u"/viewer/x"_s); }, {{u"location"_s, 1}}},
        {"the viewer closed by the branch", [&] { router.goBranch(3); }, {{u"location"_s, 1}}},
        {"the same location again", [&] { router.go(u"/settings"_s); }, {}},
        {"back to a remembered location", [&] { router.goBranch(0); }, {{u"branch"_s, 1}, {u"location"_s, 1}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.run();
        EXPECT_EQ(tally.take(), step.evaluated);
    }
    // The tallies show only how often the bindings ran, so their final values are checked too. The
    // location from the first step has survived the stay on branch 3.
    EXPECT_EQ(view->property("location").toString(), u"/folders?folder=A"_s);
    EXPECT_EQ(view->property("branch").toInt(), 0);
}

}  // namespace
}  // namespace tl
