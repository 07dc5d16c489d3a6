#include "app/library/library_host.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/private_files.h"
#include "app/core/view_model/dependency_binding.h"
#include "app/database/library_read_only.h"
#include "app/database/open_databases.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_settings.h"
#include "app/library/folder_watch.h"
#include "app/library/lock_and_private_steps.h"
#include "app/library/motion_photo_service.h"
#include "app/library_layout/library_folder.h"
#include "engine/threads/thread_affinity.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <algorithm>
#include <system_error>

namespace tl {
namespace {

const QString kLibraryHostComponent = QStringLiteral("library");
const QString kPathSetting = QStringLiteral("library_path");
const QString kBookmarkSetting = QStringLiteral("library_bookmark");

QVariant pathValue(const std::optional<QString>& path) { return path ? QVariant(*path) : QVariant(); }

QCoro::Task<void> runStep(const LibraryHostHooks::StoreStep& step, const std::shared_ptr<LibraryStore>& store) {
    if (step) return step(store);
    return []() -> QCoro::Task<void> { co_return; }();
}

// Closes a store's database after its host let go of it; the task holds the store until the close ends.
QCoro::Task<void> closeStoreDatabase(std::shared_ptr<LibraryStore> store) { co_await closeDatabase(store->database()); }

// runExclusive bound to a store that the binding does not keep alive: a store the host let go of runs nothing.
QCoro::Task<void> runExclusiveOn(QPointer<LibraryHost> host, std::weak_ptr<LibraryStore> weakStore,
                                 ExclusiveAction action) {
    std::shared_ptr<LibraryStore> store = weakStore.lock();
    if (host && store) co_await host->runExclusive(std::move(store), std::move(action));
}

QCoro::Task<void> recoverMotionPhotos(std::shared_ptr<LibraryStore> store) {
    MotionPhotoService service(std::move(store));
    co_await service.recover();
}

// The metadata folder holds the index with the private space's password record: it is open to its owner only. An
// existing one is narrowed where the file system keeps modes; one that cannot be (a read-only library) stays as it
// is, and the index's own open tells what can be done with it.
void makeMetadataFolder(const QString& metadata) {
    if (QFileInfo(metadata).isDir()) {
        if ((QFileInfo(metadata).permissions() & kGroupAndOtherPermissions) != 0)
            QFile::setPermissions(metadata, kPrivateFolderPermissions);
        return;
    }
    if (!QDir().mkdir(metadata, kPrivateFolderPermissions) && !QFileInfo(metadata).isDir())
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                (QStringLiteral("cannot create ") + metadata).toStdString());
}

// Finishes the promise of an open when the open ends, whichever way it ends.
struct OpenEnd {
    std::shared_ptr<QPromise<void>> promise;
    ~OpenEnd() { promise->finish(); }
};

}  // namespace

QString name(LibraryStatus status) {
    switch (status) {
        case LibraryStatus::unconfigured:
            return QStringLiteral("unconfigured");
        case LibraryStatus::loading:
            return QStringLiteral("loading");
        case LibraryStatus::offline:
            return QStringLiteral("offline");
        case LibraryStatus::ready:
            return QStringLiteral("ready");
        case LibraryStatus::failed:
            return QStringLiteral("failed");
    }
    return QString();
}

// ---- OperationHold ----

OperationHold::OperationHold(LibraryHost* host) : host_(host) {}
OperationHold::~OperationHold() { release(); }
OperationHold::OperationHold(OperationHold&& other) noexcept : host_(std::exchange(other.host_, nullptr)) {}
OperationHold& OperationHold::operator=(OperationHold&& other) noexcept {
    if (this != &other) {
        release();
        host_ = std::exchange(other.host_, nullptr);
    }
    return *this;
}
void OperationHold::release() {
    if (LibraryHost* host = std::exchange(host_, nullptr)) host->leaveGate();
}

// ---- LibraryHost ----

const QString LibraryHost::kServiceKey = QStringLiteral("library-host");

ViewModelSpec<LibraryHost> LibraryHost::spec(std::function<std::unique_ptr<LibraryHost>()> builder) {
    return ViewModelSpec<LibraryHost>(std::move(builder), kServiceKey);
}

ViewModelSpec<LibraryHost> LibraryHost::spec() {
    return spec([] {
        // The steps read the two services through the host once it exists, and not after it is disposed.
        auto self = std::make_shared<QPointer<LibraryHost>>();
        const auto live = [self]() -> LibraryHost* { return *self && !(*self)->isDisposed() ? self->data() : nullptr; };
        LibraryHostHooks hooks;
        addLockAndPrivateSpaceSteps(
            hooks,
            [live]() -> AppLockService* {
                LibraryHost* host = live();
                return host ? host->dependencyBinding().read(AppLockService::spec()) : nullptr;
            },
            [live]() -> PrivateSpaceService* {
                LibraryHost* host = live();
                return host ? host->dependencyBinding().read(PrivateSpaceService::spec()) : nullptr;
            });
        auto host = std::make_unique<LibraryHost>(sharedAppDatabase(), std::nullopt, std::move(hooks));
        *self = host.get();
        return host;
    });
}

LibraryHost::LibraryHost(std::shared_ptr<AppDatabase> appDatabase, std::optional<LibraryPlatform> platform,
                         LibraryHostHooks hooks, LibraryHostOptions options)
    : appDatabase_(std::move(appDatabase)), platform_(platform ? std::move(*platform) : defaultLibraryPlatform()),
      hooks_(std::move(hooks)), options_(std::move(options)), openChain_(QtFuture::makeReadyFuture()),
      importQueue_(QtFuture::makeReadyFuture()) {
    if (!hooks_.recoverMotionPhotos) hooks_.recoverMotionPhotos = recoverMotionPhotos;
    if (!hooks_.splitMotionPhotos)
        hooks_.splitMotionPhotos = [this](std::shared_ptr<LibraryStore> store, StopCheck stop) {
            return splitMotionPhotos(std::move(store), std::move(stop));
        };
    reconcileTimer_.setSingleShot(true);
    reconcileTimer_.setTimerType(Qt::PreciseTimer);
    connect(&reconcileTimer_, &QTimer::timeout, this, &LibraryHost::onReconcileTimer);
    fillOperationSteps();
}

LibraryHost::~LibraryHost() {
    TL_ASSERT_THREAD(this);
    // A host deleted without its teardown leaves no dangling entry in the registry.
    if (store_) OpenDatabases::unregister(&store_->database());
}

void LibraryHost::dispose() {
    TL_ASSERT_THREAD(this);
    presenceTimer_.reset();
    expiryTimer_.reset();
    unsubscribeFromTables();
    stopWatching();
    if (std::shared_ptr<LibraryStore> store = std::exchange(store_, nullptr)) runDetached(closeStoreDatabase(store));
    ViewModel::dispose();
}

void LibraryHost::setStatus(LibraryStatus status) {
    if (status != LibraryStatus::failed) {
        errorText_.reset();
        readOnly_ = false;
    }
    if (status != status_)
        AppLog::info(kLibraryHostComponent, name(status), {{QStringLiteral("path"), pathValue(folderPath_)}});
    status_ = status;
    notifyListeners();
}

QCoro::Task<void> LibraryHost::restoreFolder() {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    std::exception_ptr failure;
    QString stack;
    try {
        const std::optional<QString> saved = co_await readSetting(*appDatabase_, kPathSetting);
        if (!self) co_return;
        if (!saved) {
            std::optional<QString> suggested = co_await platform_.defaultFolder();
            if (!self) co_return;
            suggestedFolder_ = std::move(suggested);
            setStatus(LibraryStatus::unconfigured);
            co_return;
        }
        QString path = *saved;
        const std::optional<QString> bookmark = co_await readSetting(*appDatabase_, kBookmarkSetting);
        if (bookmark && self && platform_.resolveBookmark) {
            try {
                if (const std::optional<QString> resolved = co_await platform_.resolveBookmark(*bookmark))
                    path = *resolved;
            } catch (const std::exception& error) {
                AppLog::warning(kLibraryHostComponent, QStringLiteral("folder grant restore failed"), {},
                                tl::errorText(error));
            }
        }
        if (!self) co_return;
        if (path != *saved) co_await storeFolderGrant(path);
        if (!self) co_return;
        folderPath_ = path;
        co_await openSafely(path, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
        stack = stackTrace();
    }
    if (failure && self) co_await failOpen(failure, stack);
}

QCoro::Task<bool> LibraryHost::chooseFolder(std::optional<LibraryLayout> layout) {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    if (!platform_.pickFolder) co_return false;
    const std::optional<QString> picked = co_await platform_.pickFolder();
    if (!picked) co_return false;
    if (!self) co_return true;
    AppLog::info(kLibraryHostComponent, QStringLiteral("folder chosen"),
                 {{QStringLiteral("path"), *picked}, {QStringLiteral("layout"), layout ? name(*layout) : QVariant()}});
    co_await storeFolderGrant(*picked);
    if (!self) co_return true;
    folderPath_ = *picked;
    co_await openSafely(*picked, layout);
    co_return true;
}

QCoro::Task<void> LibraryHost::useDefaultFolder(LibraryLayout layout) {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    if (!suggestedFolder_) {
        std::optional<QString> suggested = co_await platform_.defaultFolder();
        if (!self) co_return;
        suggestedFolder_ = std::move(suggested);
    }
    if (!suggestedFolder_) co_return;
    const QString path = *suggestedFolder_;
    AppLog::info(kLibraryHostComponent, QStringLiteral("default folder taken"),
                 {{QStringLiteral("path"), path}, {QStringLiteral("layout"), name(layout)}});
    if (!QDir().mkpath(path))
        AppLog::warning(kLibraryHostComponent, QStringLiteral("default folder failed"), {},
                        QStringLiteral("cannot create the folder ") + path);
    co_await storeFolderGrant(path);
    if (!self) co_return;
    folderPath_ = path;
    co_await openSafely(path, layout);
}

QCoro::Task<void> LibraryHost::retry() {
    TL_ASSERT_THREAD(this);
    if (status_ != LibraryStatus::failed) co_return;
    setStatus(LibraryStatus::loading);
    co_await restoreFolder();
}

QCoro::Task<void> LibraryHost::changeLayout(LibraryLayout layout) {
    TL_ASSERT_THREAD(this);
    if (status_ != LibraryStatus::ready || !store_) co_return;
    const QPointer<LibraryHost> self(this);
    const LibraryLayout old = layout_;
    co_await store_->settings().writeLayout(layout);
    if (!self) co_return;
    AppLog::info(kLibraryHostComponent, QStringLiteral("layout changed"),
                 {{QStringLiteral("from"), name(old)}, {QStringLiteral("to"), name(layout)}});
    layout_ = layout;
    notifyListeners();
}

QCoro::Task<void> LibraryHost::refreshStats() {
    TL_ASSERT_THREAD(this);
    if (status_ != LibraryStatus::ready || !store_) co_return;
    const QPointer<LibraryHost> self(this);
    const std::shared_ptr<LibraryStore> store = store_;
    const auto current = [&] { return self && !self->isDisposed() && self->store_ == store; };
    try {
        QMap<QString, LibraryTotals> byPhone = co_await store->listings().totalsByPhone();
        if (!current()) co_return;
        totalsByPhone_ = std::move(byPhone);
        const LibraryTotals totals = co_await store->listings().totals();
        if (!current()) co_return;
        totals_ = totals;
        QMap<QString, qint64> pushes = co_await store->listings().pendingPushCounts();
        if (!current()) co_return;
        pendingPushesByPhone_ = std::move(pushes);
    } catch (...) {
        // A host that went away meanwhile has nobody to tell.
        if (!self || self->isDisposed()) co_return;
        throw;
    }
    notifyListeners();
}

QCoro::Task<void> LibraryHost::storeFolderGrant(QString path) {
    co_await writeSetting(*appDatabase_, kPathSetting, path);
    try {
        if (platform_.makeBookmark) {
            if (const std::optional<QString> grant = co_await platform_.makeBookmark(path))
                co_await writeSetting(*appDatabase_, kBookmarkSetting, *grant);
        }
    } catch (const std::exception& error) {
        AppLog::warning(kLibraryHostComponent, QStringLiteral("grant failed"), {}, tl::errorText(error));
    }
}

QCoro::Task<std::optional<QString>> LibraryHost::resolveSavedBookmark() {
    try {
        const std::optional<QString> bookmark = co_await readSetting(*appDatabase_, kBookmarkSetting);
        if (!bookmark || !platform_.resolveBookmark) co_return std::nullopt;
        co_return co_await platform_.resolveBookmark(*bookmark);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> LibraryHost::openSafely(QString path, std::optional<LibraryLayout> layout) {
    const QPointer<LibraryHost> self(this);
    // Opens run one after the other, so a failing open never tears down the store of another.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> previous = std::exchange(openChain_, promise->future());
    const OpenEnd end{promise};
    ++openingCount_;
    co_await previous;
    std::exception_ptr failure;
    QString stack;
    if (self && !isDisposed()) {
        try {
            co_await openFolder(path, layout);
        } catch (...) {
            failure = std::current_exception();
            stack = stackTrace();
        }
    }
    if (failure && self) co_await failOpen(failure, stack);
    if (self) --openingCount_;
}

QCoro::Task<void> LibraryHost::openFolder(QString path, std::optional<LibraryLayout> chosen) {
    const QPointer<LibraryHost> self(this);
    const auto gone = [&] { return !self || self->isDisposed(); };

    startPresenceTimer();
    unsubscribeFromTables();
    stopWatching();
    if (std::shared_ptr<LibraryStore> previous = std::exchange(store_, nullptr))
        co_await closeDatabase(previous->database());
    if (gone()) co_return;
    co_await detachLibrary();
    if (gone()) co_return;

    if (!QFileInfo(path).isDir()) {
        setStatus(LibraryStatus::offline);
        co_return;
    }
    const QString metadata = QDir(path).filePath(kMetadataFolderName);
    makeMetadataFolder(metadata);
    writeLibraryReadme(path);

    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(path));
    OpenDatabases::registerDatabase(database.get());
    auto store = std::make_shared<LibraryStore>(path, database);
    store_ = store;
    const auto lost = [&] { return gone() || self->store_ != store; };

    co_await store->probeWritable();
    if (lost()) co_return;
    if (!co_await store->hasLayout()) {
        const bool empty = co_await store->isEmpty();
        co_await store->settings().writeLayout(empty ? chosen.value_or(LibraryLayout::albums) : LibraryLayout::byDate);
        const LibraryLayout stored = co_await store->settings().readLayout();
        AppLog::info(kLibraryHostComponent, QStringLiteral("layout set"),
                     {{QStringLiteral("layout"), name(stored)}, {QStringLiteral("empty"), empty}});
    }
    const LibraryLayout layout = co_await store->settings().readLayout();
    if (lost()) co_return;
    layout_ = layout;

    co_await runStep(hooks_.expireTrash, store);
    if (lost()) co_return;
    startExpiryTimer(store);
    for (const LibraryHostHooks::StoreStep* step :
         {&hooks_.recoverMotionPhotos, &hooks_.recoverPendingMoves, &hooks_.sweepIncoming, &hooks_.syncAppLock}) {
        co_await runStep(*step, store);
        if (lost()) co_return;
    }
    if (hooks_.loadPrivateSpace) {
        // Made before the await: the compiler must not see a temporary with a destructor in the awaited call.
        const RunExclusive run = [host = QPointer<LibraryHost>(this), weak = std::weak_ptr<LibraryStore>(store)](
                                     ExclusiveAction action) { return runExclusiveOn(host, weak, std::move(action)); };
        co_await hooks_.loadPrivateSpace(store, run);
        if (lost()) co_return;
    }

    setStatus(LibraryStatus::ready);
    subscribeToTables(store);
    co_await refreshStats();
    if (lost()) co_return;
    watchFolder(store);
    runDetached(runFullReconcile(store));
}

QCoro::Task<void> LibraryHost::failOpen(std::exception_ptr error, QString stack) {
    const QPointer<LibraryHost> self(this);
    AppLog::error(kLibraryHostComponent, QStringLiteral("open failed"), {}, tl::errorText(error), stack);
    expiryTimer_.reset();
    unsubscribeFromTables();
    stopWatching();
    const std::shared_ptr<LibraryStore> store = std::exchange(store_, nullptr);
    co_await detachLibrary();
    if (store) {
        try {
            co_await closeDatabase(store->database());
        } catch (const std::exception& closeError) {
            AppLog::warning(kLibraryHostComponent, QStringLiteral("close failed"), {}, tl::errorText(closeError));
        }
    }
    if (!self || isDisposed()) co_return;
    errorText_ = tl::errorText(error);
    readOnly_ = isReadOnlyError(error);
    setStatus(LibraryStatus::failed);
}

QCoro::Task<void> LibraryHost::detachLibrary() {
    if (hooks_.detachLibrary) co_await hooks_.detachLibrary();
}

void LibraryHost::startPresenceTimer() {
    if (presenceTimer_) return;
    presenceTimer_ = std::make_unique<QTimer>();
    connect(presenceTimer_.get(), &QTimer::timeout, this, [this] { runDetached(checkPresence()); });
    presenceTimer_->start(options_.presencePeriod);
}

QCoro::Task<void> LibraryHost::checkPresence() {
    if (presenceCheckRunning_ || isDisposed() || !folderPath_ || openingCount_ > 0) co_return;
    if (status_ == LibraryStatus::ready && libraryDbExists(*folderPath_)) co_return;
    if (status_ != LibraryStatus::ready && status_ != LibraryStatus::offline) co_return;

    const QPointer<LibraryHost> self(this);
    presenceCheckRunning_ = true;
    struct Running {
        QPointer<LibraryHost> host;
        ~Running() {
            if (host) host->presenceCheckRunning_ = false;
        }
    } const running{self};

    std::optional<QString> candidate = co_await resolveSavedBookmark();
    if (!self || isDisposed() || !folderPath_) co_return;
    if (!candidate || !libraryDbExists(*candidate))
        candidate = libraryDbExists(*folderPath_) ? folderPath_ : std::nullopt;
    if (candidate) {
        if (*candidate != *folderPath_) co_await storeFolderGrant(*candidate);
        if (!self) co_return;
        folderPath_ = candidate;
        co_await openSafely(*candidate, std::nullopt);
        co_return;
    }
    if (status_ == LibraryStatus::offline) co_return;

    // The index has gone: the library is put away until it comes back.
    unsubscribeFromTables();
    stopWatching();
    const std::shared_ptr<LibraryStore> store = std::exchange(store_, nullptr);
    if (store) co_await closeDatabase(store->database());
    if (!self) co_return;
    co_await detachLibrary();
    if (self && !isDisposed()) setStatus(LibraryStatus::offline);
}

void LibraryHost::startExpiryTimer(const std::shared_ptr<LibraryStore>& store) {
    expiryTimer_ = std::make_unique<QTimer>();
    connect(expiryTimer_.get(), &QTimer::timeout, this, [this, weak = std::weak_ptr<LibraryStore>(store)] {
        if (const std::shared_ptr<LibraryStore> held = weak.lock()) runDetached(runHourly(held));
    });
    expiryTimer_->start(options_.expiryPeriod);
}

QCoro::Task<void> LibraryHost::runHourly(std::shared_ptr<LibraryStore> store) {
    if (isDisposed() || store_ != store || status_ != LibraryStatus::ready) co_return;
    const QPointer<LibraryHost> self(this);
    co_await runStep(hooks_.expireTrash, store);
    if (!self || isDisposed()) co_return;
    scheduleReconcile({QString()});
    co_await refreshStats();
}

void LibraryHost::subscribeToTables(const std::shared_ptr<LibraryStore>& store) {
    unsubscribeFromTables();
    tableSubscription_ =
        connect(&store->database(), &Database::tablesChanged, this, [this](const QSet<QString>& tables) {
            if (tables.contains(QStringLiteral("origins")) || tables.contains(QStringLiteral("pending_pushes")))
                runDetached(refreshStats());
        });
}

void LibraryHost::unsubscribeFromTables() { disconnect(std::exchange(tableSubscription_, {})); }

void LibraryHost::watchFolder(const std::shared_ptr<LibraryStore>& store) {
    try {
        watch_ = std::make_unique<FolderWatch>(store->root());
    } catch (const std::exception& error) {
        AppLog::warning(kLibraryHostComponent, QStringLiteral("folder watch failed"), {}, tl::errorText(error));
        return;
    }
    connect(watch_.get(), &FolderWatch::changed, this, &LibraryHost::onFolderChanged);
    connect(watch_.get(), &FolderWatch::failed, this, [](const QString& error) {
        AppLog::warning(kLibraryHostComponent, QStringLiteral("folder watch failed"), {}, error);
    });
    watch_->watchFoldersBelow();
}

void LibraryHost::onFolderChanged(const QStringList& paths) {
    if (!watch_) return;
    const QString& root = watch_->root();
    QStringList scopes;
    for (const QString& path : paths) {
        if (path == root || !path.startsWith(root + QLatin1Char('/'))) {
            scopes << QString();
            continue;
        }
        const QStringList segments = path.mid(root.size() + 1).split(QLatin1Char('/'));
        const bool hidden = std::any_of(segments.begin(), segments.end(),
                                        [](const QString& segment) { return segment.startsWith(QLatin1Char('.')); });
        if (!hidden) scopes << segments.join(QLatin1Char('/'));
    }
    scheduleReconcile(scopes);
}

void LibraryHost::stopWatching() {
    if (const std::shared_ptr<std::atomic<bool>> stop = runningPassStop_.lock()) stop->store(true);
    reconcileTimer_.stop();
    pendingScopes_.clear();
    firstPendingAt_.reset();
    reconcileDueAt_.reset();
    watch_.reset();
}

void LibraryHost::scheduleReconcile(const QStringList& scopes, std::optional<std::chrono::milliseconds> delay) {
    TL_ASSERT_THREAD(this);
    if (isDisposed()) return;
    for (const QString& scope : scopes) pendingScopes_.insert(scope);
    if (pendingScopes_.isEmpty()) return;
    const DateTime now = options_.clock();
    if (!firstPendingAt_) firstPendingAt_ = now;
    const auto micros = [](std::chrono::milliseconds period) { return qint64(period.count()) * 1000; };
    const DateTime due = std::min(now.addMicros(micros(delay.value_or(options_.reconcileDelay))),
                                  firstPendingAt_->addMicros(micros(options_.reconcileLatest)));
    reconcileDueAt_ = due;
    // Rounded up, so the timer never fires before the time it is due.
    const qint64 waitMillis = std::max<qint64>(0, (due.micros - now.micros + 999) / 1000);
    reconcileTimer_.start(std::chrono::milliseconds(waitMillis));
}

void LibraryHost::onReconcileTimer() {
    // A timer that fired before the host's clock reached the due time waits for the rest.
    if (reconcileDueAt_ && options_.clock() < *reconcileDueAt_) {
        reconcileTimer_.start(
            std::chrono::milliseconds((reconcileDueAt_->micros - options_.clock().micros + 999) / 1000));
        return;
    }
    // The operation that holds the gate re-arms the pending scopes when it leaves.
    if (runningOperations_ >= 1 || status_ != LibraryStatus::ready || !store_) return;
    QStringList scopes(pendingScopes_.begin(), pendingScopes_.end());
    scopes.sort();
    pendingScopes_.clear();
    firstPendingAt_.reset();
    reconcileDueAt_.reset();
    runDetached(reconcile(store_, scopes));
}

QCoro::Task<void> LibraryHost::runFullReconcile(std::shared_ptr<LibraryStore> store) {
    const QPointer<LibraryHost> self(this);
    co_await reconcile(store, std::nullopt);
    if (!self || !hooks_.splitMotionPhotos) co_return;
    const StopCheck stop = stopCheck(store);
    co_await hooks_.splitMotionPhotos(store, stop);
}

QCoro::Task<void> LibraryHost::splitMotionPhotos(std::shared_ptr<LibraryStore> store, StopCheck stop) {
    const QPointer<LibraryHost> self(this);
    // The pass yields to every library operation without counting as one itself.
    SplitPassHooks passHooks{.stopped = std::move(stop),
                             .operationRunning = [self] { return self && self->runningOperations_ > 0; },
                             .refreshStats = [self]() -> QCoro::Task<void> {
                                 if (self) co_await self->refreshStats();
                             },
                             .pollInterval = options_.yieldPoll};
    co_await MotionPhotoService::splitPass(std::move(store), std::move(passHooks));
}

QCoro::Task<OperationHold> LibraryHost::enterGate(GateWait wait) {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    const auto mustWait = [&] {
        return self->runningOperations_ > 0 ||
               (wait == GateWait::operationsAndImport && self->importProgress_.has_value());
    };
    while (self && mustWait()) co_await QCoro::sleepFor(options_.gatePoll);
    if (!self) co_return OperationHold();
    // Taken in the same turn of the event loop as the last test, so two waiters never both pass.
    ++runningOperations_;
    co_return OperationHold(this);
}

void LibraryHost::leaveGate() {
    --runningOperations_;
    if (!pendingScopes_.isEmpty()) scheduleReconcile({});
}

void LibraryHost::setImportProgress(std::optional<std::pair<int, int>> progress) {
    TL_ASSERT_THREAD(this);
    importProgress_ = progress;
    notifyListeners();
}

QCoro::Task<void> LibraryHost::runExclusive(std::shared_ptr<LibraryStore> store, ExclusiveAction action) {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    const OperationHold hold = co_await enterGate(GateWait::operationsAndImport);
    if (!self || isDisposed() || store_ != store) co_return;
    co_await action();
}

bool LibraryHost::shouldStop(const LibraryStore* store) const {
    TL_ASSERT_THREAD(this);
    return isDisposed() || store_.get() != store;
}

StopCheck LibraryHost::stopCheck(const std::shared_ptr<LibraryStore>& store) {
    TL_ASSERT_THREAD(this);
    return [host = QPointer<LibraryHost>(this), weak = std::weak_ptr<LibraryStore>(store)] {
        const std::shared_ptr<LibraryStore> held = weak.lock();
        return !host || !held || host->shouldStop(held.get());
    };
}

}  // namespace tl
