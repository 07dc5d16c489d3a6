/*
 * Records what view models and a lifecycle observer do, and which failures the framework reports,
 * so that tests can compare both with expected lists. The probes and the observer append to one
 * process-wide journal. A failure is captured in two steps: the error hook stores it as pending
 * and throws, and the message handler then takes the context from the text printed about that
 * throw and completes the report. SetUp installs these parts once per process and clears the lists
 * for each test. TearDown fails a test that left reports unread.
 */
#include "tests/core/view_model/test_view_models.h"

#include "app/core/app_log.h"
#include "app/core/view_model/instance_arg.h"

#include <QCoreApplication>
#include <QEvent>

#include <stdexcept>

namespace tl::test {
namespace {

// Shared by the error hook, the message handler and the fixture. `pending` carries a failure from
// the hook to the handler, and `checked` notes that the test asked for the reports.
struct Recorder {
    std::vector<Report> reports;
    std::optional<Report> pending;
    bool checked = false;
    QtMessageHandler previousHandler = nullptr;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// The "(recorded)" at the end is the text that recordError throws. The two must change together,
// or captureMessages no longer recognises the message and the failure never reaches `reports`.
const QString kRecordedMarker = QStringLiteral("view_model ERROR: onError callback threw (recorded)");
const QString kOriginal = QStringLiteral("\nOriginal: ");

// The recorder's error hook notes the kind and the error, then throws: the framework then prints the
// failure with its context text, which the message handler below picks up.
void recordError(std::exception_ptr error, const QString&, ErrorType type) {
    // The context stays empty here, because the hook is not given it. captureMessages fills it in.
    recorder().pending = Report{QString(), type, errorText(error)};
    throw std::runtime_error("recorded");
}

void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Recorder& rec = recorder();
    // A message counts as a report when it has the marker and a failure is pending. Everything
    // else goes on to the handler that was installed before.
    if (message.startsWith(kRecordedMarker) && rec.pending) {
        // Keeps the first line after "Original: ", which leaves out the stack trace, for example
        // "Alpha onBind error: onBind failed".
        const QString original =
            message.mid(message.indexOf(kOriginal) + kOriginal.size()).section(QLatin1Char('\n'), 0, 0);
        // The context is the part before the first ": ", here "Alpha onBind error". A context that
        // itself held ": " would be cut short.
        rec.pending->context = original.section(QStringLiteral(": "), 0, 0);
        rec.reports.push_back(*rec.pending);
        rec.pending.reset();
        return;
    }
    if (rec.previousHandler) rec.previousHandler(type, context, message);
}

class JournalingObserver : public ViewModelLifecycleObserver {
public:
    void onCreate(ViewModel& viewModel, const InstanceArg&) override { note(QStringLiteral("onCreate"), viewModel); }
    void onBind(ViewModel& viewModel, const InstanceArg&, const QString&) override {
        note(QStringLiteral("onBind"), viewModel);
    }
    void onUnbind(ViewModel& viewModel, const InstanceArg&, const QString&) override {
        note(QStringLiteral("onUnbind"), viewModel);
    }
    void onDispose(ViewModel& viewModel, const InstanceArg&) override { note(QStringLiteral("onDispose"), viewModel); }

private:
    static void note(const QString& step, ViewModel& viewModel);
};

}  // namespace

QStringList& journal() {
    static QStringList entries;
    return entries;
}

void Probe::hook(const QString& step) {
    // Written before the throw, so a step that fails still shows in the journal.
    journal() << typeName() + QLatin1Char(' ') + step;
    if (failIn.contains(step)) throw std::runtime_error((step + QStringLiteral(" failed")).toStdString());
}

void Probe::dispose() {
    // Comes before the base call, so a probe told to fail in "dispose" throws before
    // ViewModel::dispose() is reached.
    hook(QStringLiteral("dispose"));
    ViewModel::dispose();
}

void Probe::onCreate(const InstanceArg& arg) {
    ViewModel::onCreate(arg);
    // Runs before the journal entry, so whatever it does to other view models is listed ahead of
    // this one's "onCreate".
    if (whenCreated) whenCreated(*this);
    hook(QStringLiteral("onCreate"));
}

void Probe::onBind(const InstanceArg& arg, const QString& bindingId) {
    ViewModel::onBind(arg, bindingId);
    hook(QStringLiteral("onBind"));
}

void Probe::onUnbind(const InstanceArg& arg, const QString& bindingId) {
    ViewModel::onUnbind(arg, bindingId);
    // Noted before the hook, so the id is kept even when onUnbind is told to fail.
    unboundIds << bindingId;
    hook(QStringLiteral("onUnbind"));
}

void JournalingObserver::note(const QString& step, ViewModel& viewModel) {
    if (!ViewModelTest::observerJournaling) return;
    journal() << QStringLiteral("observer ") + step + QLatin1Char(' ') + viewModel.typeName();
    if (ViewModelTest::observerFailIn.contains(step))
        throw std::runtime_error((QStringLiteral("observer ") + step + QStringLiteral(" failed")).toStdString());
}

void ViewModelTest::SetUp() {
    // A static initialiser runs once per process. Installing the handler again would make
    // captureMessages its own previous handler, and the first ordinary message would recurse
    // without end.
    static const bool configured = [] {
        ViewModel::configure(ViewModelConfig{false, recordError}, {std::make_shared<JournalingObserver>()});
        recorder().previousHandler = qInstallMessageHandler(captureMessages);
        return true;
    }();
    Q_UNUSED(configured);
    recorder().reports.clear();
    recorder().checked = false;
    journal().clear();
    // These two are static and outlive each fixture object, so a test's settings would otherwise
    // carry over into the next.
    observerJournaling = false;
    observerFailIn.clear();
}

void ViewModelTest::TearDown() {
    // Done before the check, so that a failure reported during deletion is seen too.
    deleteTornDown();
    // A failure that the test did not look at is a fault of its own.
    if (!recorder().checked) {
        for (const Report& report : recorder().reports)
            ADD_FAILURE() << "unexpected failure report: " << report.context.toStdString() << ": "
                          << report.error.toStdString();
    }
}

std::vector<Report>& ViewModelTest::reports() {
    // Handing out the list counts as looking at it, whatever the caller then does with it.
    recorder().checked = true;
    return recorder().reports;
}

QStringList ViewModelTest::contexts() {
    QStringList result;
    for (const Report& report : reports()) result << report.context;
    return result;
}

// The tests run no event loop of their own, so deferred deletes stay queued until they are sent by
// type here. Until then a test may still inspect a disposed view model.
void ViewModelTest::deleteTornDown() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void ViewModelTest::deliverQueued() { QCoreApplication::sendPostedEvents(); }

}  // namespace tl::test
