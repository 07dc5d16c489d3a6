/*
 * Runs the engine against a real fixture library, from loading it to tearing it down. Creating an
 * engine and its controller does not yet run the application's entry point; that happens once the
 * event loop turns, so tests set up their observers first and then wait with a time limit. The
 * controller takes ownership of the engine, and destroying the controller ends both. What happened
 * inside the fixture is read back over a method channel, a signal or a function exported by the
 * library.
 */
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/view_controller.h"
#include "tests/support/temp_dir.h"
#include "tests/support/patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

namespace tl {
namespace {

// Collects what is logged while it exists.
class LogCapture {
public:
    // The handler is a plain function pointer, so the lambda cannot capture the object and writes
    // to static storage instead. That list is shared and cleared here, so two captures must not
    // overlap. Captured messages are not passed on to the previous handler.
    LogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); });
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

// The fixture application lies in "fixture_data/app.so" beside the test program.
EngineProject fixtureProject() { return EngineProject::fromBaseFolder(QStringLiteral("fixture_data")); }

// Runs with another current folder, so that paths taken from it would miss the fixture.
class EngineTest : public testing::Test {
protected:
    // The current folder belongs to the whole process, so the old one is saved before the change
    // and put back in TearDown. That happens before elsewhere_ is destroyed, so the process is no
    // longer in that folder by then.
    void SetUp() override {
        previous_ = QDir::currentPath();
        QDir::setCurrent(elsewhere_.path());
    }
    void TearDown() override { QDir::setCurrent(previous_); }

private:
    test::TempDir elsewhere_;
    QString previous_;
};

TEST_F(EngineTest, startsTheApplicationFromTheEventLoopWithTheProject) {
    EngineProject project = fixtureProject();
    // An empty argument and one outside ASCII are the ones easily dropped or garbled on the way;
    // the probe's answer below must return all three in order.
    project.entryArguments = {QStringLiteral("--first"), QString(), QStringLiteral("caf\u00e9")};
    std::unique_ptr<Engine> engine = Engine::create(project);
    ASSERT_NE(engine, nullptr);
    // Kept because the move below empties the unique_ptr, and the test then checks that the
    // controller holds this same object.
    Engine* created = engine.get();
    std::unique_ptr<ViewController> controller = ViewController::create(QSize(300, 200), std::move(engine));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(&controller->engine(), created);
    EXPECT_EQ(controller->view().size(), QSize(300, 200));
    EXPECT_FALSE(controller->view().isVisible());
    // The entry point has not run yet: what the host sets up right after creation comes first.
    EXPECT_EQ(controller->view().rootItem(), nullptr);
    // Waiting runs the event loop, which is what lets the entry point start and set the root item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->view().rootItem() != nullptr; }, tl::test::kPatienceMs));
    EXPECT_EQ(controller->view().rootItem()->size(), QSizeF(300, 200));

    MethodChannel probe(controller->engine().messenger(), QStringLiteral("fixture/probe"));
    // Blocks the test but keeps the event loop running until the reply arrives.
    const ChannelValue answer = QCoro::waitFor(probe.call(QStringLiteral("probe")));
    EXPECT_EQ(*answer.find(QStringLiteral("arguments")),
              ChannelValue(ChannelList{ChannelValue("--first"), ChannelValue(""), ChannelValue("caf\u00e9")}));
    // The expected path starts from the program's folder, although the current folder is elsewhere
    // during the test.
    EXPECT_EQ(
        *answer.find(QStringLiteral("assets")),
        ChannelValue(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fixture_data/assets"))));
}

TEST_F(EngineTest, pluginRegistrarsShareTheHostsMessengerAndTextures) {
    std::unique_ptr<Engine> engine = Engine::create(fixtureProject());
    ASSERT_NE(engine, nullptr);
    // Registrars are kept by name: asking again gives the same object. The reference is used again
    // after "Other" has been added, so adding a registrar must not move the existing ones.
    PluginRegistrar& player = engine->pluginRegistrar(QStringLiteral("PlayerChannel"));
    EXPECT_EQ(&engine->pluginRegistrar(QStringLiteral("PlayerChannel")), &player);
    EXPECT_NE(&engine->pluginRegistrar(QStringLiteral("Other")), &player);
    EXPECT_EQ(player.name(), QStringLiteral("PlayerChannel"));
    EXPECT_EQ(&player.messenger(), &engine->messenger());
    EXPECT_EQ(&player.textureRegistrar(), &engine->textureRegistrar());
}

TEST_F(EngineTest, refusesAMissingLibraryOrEntryPoint) {
    {
        // Limited to this block, so that messages from the later refusals go to the usual handler
        // and do not disturb the count of one.
        LogCapture log;
        EXPECT_EQ(Engine::create(EngineProject::fromBaseFolder(QStringLiteral("nowhere"))), nullptr);
        // The error names the file that was asked for, not a name guessed from it.
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("nowhere/app.so"));
        ASSERT_EQ(log.lines().size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.lines().front().startsWith(QStringLiteral("cannot load the app library ") + path + u':'))
            << log.lines().front().toStdString();
        // QLibrary may also try a name with the "lib" prefix, and its error text could then speak
        // of libapp.so, a file nobody asked for.
        EXPECT_FALSE(log.lines().front().contains(QStringLiteral("/lib") + QFileInfo(path).fileName()));
    }
    // Here the library itself loads and only the entry point's name is unknown, which must be
    // noticed at creation and not when the event loop runs.
    EngineProject project = fixtureProject();
    project.entryPoint = QStringLiteral("no_such_entry");
    EXPECT_EQ(Engine::create(project), nullptr);
    // A null engine gives a null controller, so the result of Engine::create can be passed
    // straight in and checked once, as the next test does.
    EXPECT_EQ(ViewController::create(QSize(10, 10), nullptr), nullptr);
}

TEST_F(EngineTest, reportsAnExceptionThatLeavesTheEntryPoint) {
    EngineProject project = fixtureProject();
    project.entryArguments = {QStringLiteral("--fail")};
    std::unique_ptr<ViewController> controller = ViewController::create(QSize(10, 10), Engine::create(project));
    ASSERT_NE(controller, nullptr);
    // Connecting after creation is early enough because the entry point runs, and throws, only
    // once the wait below turns the event loop.
    QSignalSpy failed(controller.get(), &ViewController::entryFailed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, tl::test::kPatienceMs));
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("fixture refuses to start"));
}

TEST_F(EngineTest, shutsDownTheRootViewThenTheApplicationThenTheQmlEngine) {
    // Opens the same file as the engine does, so the exported function sees the state of the
    // application the engine runs. QLibrary does not unload on destruction, and no unload is
    // called here, so the pointer is still usable after the controller is gone.
    QLibrary fixture(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fixture_data/app.so")));
    const auto inOrder = reinterpret_cast<bool (*)()>(fixture.resolve("fixture_shutdown_in_order"));
    ASSERT_NE(inOrder, nullptr);
    std::unique_ptr<ViewController> controller =
        ViewController::create(QSize(10, 10), Engine::create(fixtureProject()));
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->view().rootItem() != nullptr; }, tl::test::kPatienceMs));
    // Must be false while everything is alive; otherwise the true result after the reset would
    // prove nothing about the shutdown.
    EXPECT_FALSE(inOrder());
    controller.reset();
    EXPECT_TRUE(inOrder());
}

}  // namespace
}  // namespace tl
