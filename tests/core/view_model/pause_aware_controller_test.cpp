// Pause sources and the controller that combines them.
#include "tests/core/view_model/test_view_models.h"

#include "app/core/view_model/pause_aware_controller.h"
#include "app/core/view_model/pause_provider.h"

#include <stdexcept>

namespace tl::test {
namespace {

using PauseControl = ViewModelTest;

// Counts the controller's pause and resume calls.
struct Calls {
    int pauses = 0;
    int resumes = 0;
};

// The callbacks hold a reference to the counters, so these must outlive the controller. Sources in
// the owned list are disposed together with the controller; those in the other list are only
// listened to.
std::unique_ptr<PauseAwareController> controllerFor(Calls& calls, std::vector<PauseProvider*> owned = {},
                                                    std::vector<PauseProvider*> providers = {}) {
    return std::make_unique<PauseAwareController>([&calls] { ++calls.pauses; }, [&calls] { ++calls.resumes; },
                                                  std::move(owned), std::move(providers));
}

TEST_F(PauseControl, PausedWhileAnySourceIsPaused) {
    Calls calls;
    PauseProvider route;
    PauseProvider window;
    PauseProvider silent;  // never posts: does not count
    auto controller = controllerFor(calls, {}, {&route});
    controller->addProvider(window);
    controller->addProvider(silent);

    route.pause();
    EXPECT_FALSE(controller->isPaused());  // values arrive from the event loop
    deliverQueued();
    EXPECT_TRUE(controller->isPaused());
    window.pause();
    deliverQueued();
    // The window is still paused here, so the route's resume alone must not end the pause.
    route.resume();
    deliverQueued();
    EXPECT_TRUE(controller->isPaused());
    window.resume();
    deliverQueued();
    EXPECT_FALSE(controller->isPaused());
    // Callbacks run only when the combined state changes: the route's pause gives the one pause
    // call and the window's resume the one resume call. The two steps in between change nothing.
    EXPECT_EQ(calls.pauses, 1);
    EXPECT_EQ(calls.resumes, 1);
}

TEST_F(PauseControl, AValuePostedBeforeSubscribingIsLost) {
    Calls calls;
    PauseProvider early;
    // Nobody is listening yet, and the value is not replayed to a later subscriber.
    early.pause();
    auto controller = controllerFor(calls);
    controller->addProvider(early);
    controller->addProvider(early);  // once only
    deliverQueued();
    EXPECT_FALSE(controller->isPaused());
    early.pause();
    // Both values wait in the queue and are delivered one after the other. They are not merged
    // into the final state, so one pause and one resume are counted.
    early.resume();
    deliverQueued();
    EXPECT_EQ(calls.pauses, 1);
    EXPECT_EQ(calls.resumes, 1);
}

TEST_F(PauseControl, FailuresAreReportedAndTheStateHolds) {
    PauseProvider source;
    PauseAwareController controller([] { throw std::runtime_error("pause broke"); }, [] {});
    controller.addProvider(source);
    // An error from a source is reported but is not taken as a value, so the controller stays
    // unpaused.
    source.stream().addError(std::make_exception_ptr(std::runtime_error("source broke")), QStringLiteral("#0"));
    deliverQueued();
    EXPECT_FALSE(controller.isPaused());
    source.pause();
    deliverQueued();
    EXPECT_TRUE(controller.isPaused());  // a failing callback does not undo the change

    // Stops the test here if a report is missing, since the lines below index into the list.
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[0].context, "PauseProvider stream error");
    EXPECT_EQ(reports()[0].error, "source broke");
    EXPECT_EQ(reports()[1].context, "PauseAwareController callback error");
    EXPECT_EQ(reports()[1].error, "pause broke");
    for (const Report& report : reports()) EXPECT_EQ(report.type, ErrorType::pauseResume);
}

// A source whose dispose fails.
class BrokenProvider : public PauseProvider {
public:
    void dispose() override { throw std::runtime_error("dispose broke"); }
};

TEST_F(PauseControl, DisposalStopsListeningAndDisposesOnlyOwnedSources) {
    Calls calls;
    PauseProvider registered;
    BrokenProvider brokenOwned;
    PauseProvider owned;
    // The failing source comes first in the owned list, so the closed stream of the second shows
    // that disposal went on past the exception.
    auto controller = controllerFor(calls, {&brokenOwned, &owned}, {&registered});
    // Disposal has to discard this queued value; otherwise the delivery below would call the pause
    // callback.
    registered.pause();  // posted, not yet delivered
    controller->dispose();
    deliverQueued();
    EXPECT_FALSE(controller->isPaused());
    EXPECT_EQ(calls.pauses, 0);
    // A source that was merely registered stays open and usable after the controller is gone.
    EXPECT_FALSE(registered.stream().isClosed());
    EXPECT_TRUE(owned.stream().isClosed());  // disposed after the broken one failed

    PauseProvider late;
    // Adding a source after disposal is ignored without an error, and its values have no effect.
    controller->addProvider(late);
    late.pause();
    deliverQueued();
    EXPECT_FALSE(controller->isPaused());

    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].context, "PauseAwareController provider dispose error");
    EXPECT_EQ(reports()[0].type, ErrorType::dispose);
}

TEST_F(PauseControl, ABindingPausedByTwoSourcesResumesWhenBothDo) {
    CountingBinding screen;
    PauseProvider route;
    PauseProvider window;
    screen.binding.addPauseProvider(route);
    screen.binding.addPauseProvider(window);
    Alpha* alpha = screen.binding.watch(spec<Alpha>("covered"));

    route.pause();
    window.pause();
    deliverQueued();
    // This change arrives while both sources are paused, the next one while only the window is.
    // Neither rebuilds at once.
    alpha->increment();
    route.resume();
    deliverQueued();
    alpha->increment();
    EXPECT_EQ(screen.rebuilds, 0);
    window.resume();
    deliverQueued();
    // The two missed changes are made up for by a single rebuild when the last source resumes.
    EXPECT_EQ(screen.rebuilds, 1);
}

}  // namespace
}  // namespace tl::test
