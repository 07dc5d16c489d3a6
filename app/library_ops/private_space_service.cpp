#include "app/library_ops/private_space_service.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/utilities.h"
#include "app/core/view_model/dependency_binding.h"
#include "app/database/enum_names.h"
#include "app/database/store/library_store_private.h"
#include "app/library_ops/private_mover.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <exception>
#include <stdexcept>
#include <utility>

namespace tl {

template <>
struct EnumNames<PrivateRequestState> {
    static constexpr const char* type = "PrivateRequestState";
    static constexpr std::array<EnumName<PrivateRequestState>, 4> names{{
        {PrivateRequestState::none, "none"},
        {PrivateRequestState::waiting, "waiting"},
        {PrivateRequestState::denied, "denied"},
        {PrivateRequestState::expired, "expired"},
    }};
};

namespace {

const QString kPrivateSpaceComponent = QStringLiteral("private");
// A request to the phones waits this long.
constexpr qint64 kRequestSeconds = 120;
// The open private space locks after this long without input.
constexpr qint64 kIdleLockSeconds = 300;
constexpr int kTokenIdleSeconds = 300;
constexpr int kTokenBytes = 32;

template <typename T>
QCoro::Task<T> settled(T value) {
    co_return value;
}

QCoro::Task<void> runAtOnce(PrivateAction action) {
    QCoro::Task<void> running = action();
    co_await std::move(running);
}

}  // namespace

QString name(PrivateRequestState state) { return enumName(state); }
QString toString(PrivateRequestState state) { return enumText(state); }

QString PrivateToken::toString() const {
    return QStringLiteral("PrivateToken(token: <%1 characters>, idleSeconds: %2)").arg(token.size()).arg(idleSeconds);
}

PrivateStatus PrivateStatus::of(const PrivateSpaceService* service) {
    if (!service || !service->record()) return {};
    return {true, service->record()->hint};
}

QString PrivateStatus::toString() const {
    return QStringLiteral("PrivateStatus(setUp: %1, hint: %2)")
        .arg(setUp ? QStringLiteral("true") : QStringLiteral("false"), hint);
}

QString PrivateAnswer::toString() const {
    return QStringLiteral("PrivateAnswer(error: %1, token: %2)")
        .arg(error.value_or(QStringLiteral("none")), token ? token->toString() : QStringLiteral("none"));
}

// ---- PrivateSpaceService ----

const QString PrivateSpaceService::kServiceKey = QStringLiteral("private-space");

ViewModelSpec<PrivateSpaceService> PrivateSpaceService::spec(
    std::function<std::unique_ptr<PrivateSpaceService>()> builder) {
    return ViewModelSpec<PrivateSpaceService>(std::move(builder), kServiceKey);
}

ViewModelSpec<PrivateSpaceService> PrivateSpaceService::spec() {
    return spec([] {
        PrivateSpaceOptions options;
        options.appLock = AppLockService::spec();
        return std::make_unique<PrivateSpaceService>(options);
    });
}

PrivateSpaceService::PrivateSpaceService(PrivateSpaceOptions options)
    : options_(std::move(options)), throttle_(timeReadingClock(options_.clock)), lastActivity_(options_.clock()) {
    connect(&tickTimer_, &QTimer::timeout, this, &PrivateSpaceService::tick);
    tickTimer_.start(options_.tickPeriod);
}

void PrivateSpaceService::dispose() {
    tickTimer_.stop();
    ViewModel::dispose();
}

std::shared_ptr<LibraryStore> PrivateSpaceService::currentStore() const {
    return options_.storeAccessor ? options_.storeAccessor() : store_;
}

bool PrivateSpaceService::libraryReady() const { return loaded_ && currentStore() != nullptr; }

bool PrivateSpaceService::stillOn(const std::shared_ptr<LibraryStore>& store, quint64 generation) const {
    return generation_ == generation && loaded_ && currentStore() == store;
}

std::optional<QString> PrivateSpaceService::currentRequestId() const {
    if (!request_ || options_.clock() >= request_->created.addSeconds(kRequestSeconds)) return std::nullopt;
    return request_->id;
}

// ---- Life with the library host ----

void PrivateSpaceService::reset() {
    record_.reset();
    loaded_ = false;
    unlocked_ = false;
    throttle_.reset();
    pendingMoves_ = 0;
    tokens_.clear();
    request_.reset();
    requestState_ = PrivateRequestState::none;
    ++generation_;
}

void PrivateSpaceService::detach() {
    reset();
    store_.reset();
    runner_ = {};
    notifyListeners();
}

void PrivateSpaceService::followAppLock() {
    if (followingAppLock_ || !options_.appLock) return;
    followingAppLock_ = true;
    appLock_ = watchProvider(dependencyBinding(), *options_.appLock, [this] {
        if (appLock_ && appLock_->isLocked()) lock();
    });
}

QCoro::Task<void> PrivateSpaceService::load(std::shared_ptr<LibraryStore> store, PrivateRunner runner) {
    const QPointer<PrivateSpaceService> self(this);
    reset();
    store_ = std::move(store);
    runner_ = std::move(runner);
    followAppLock();
    const std::shared_ptr<LibraryStore> current = currentStore();
    if (!current) co_return;
    const quint64 generation = generation_;
    const auto replaced = [&] { return !self || generation_ != generation || currentStore() != current; };

    std::optional<PrivatePasswordRecord> loaded;
    try {
        QCoro::Task<std::optional<QString>> reading = current->privateSpace().readPrivateSpaceRecord();
        const std::optional<QString> text = co_await std::move(reading);
        if (text) {
            loaded = PrivatePasswordRecord::parse(*text);
        } else {
            QCoro::Task<int> counting = current->privateSpace().privateItemCount();
            if (co_await std::move(counting) > 0) {
                // Private items that nothing can open stay shut rather than open to anyone.
                if (!replaced())
                    AppLog::error(kPrivateSpaceComponent, QStringLiteral("items without a password record"));
                loaded = PrivatePasswordRecord::placeholder();
            }
        }
    } catch (...) {
        if (!replaced())
            AppLog::error(kPrivateSpaceComponent, QStringLiteral("load failed"), {},
                          errorText(std::current_exception()));
        loaded = PrivatePasswordRecord::placeholder();
    }
    if (replaced()) co_return;
    record_ = loaded;
    loaded_ = true;

    std::exception_ptr countFailure;
    try {
        QCoro::Task<void> counting = refreshCounts();
        co_await std::move(counting);
    } catch (...) {
        countFailure = std::current_exception();
    }
    if (replaced()) co_return;
    if (countFailure) {
        AppLog::warning(kPrivateSpaceComponent, QStringLiteral("count failed"), {}, errorText(countFailure));
        notifyListeners();
        co_return;
    }
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("loaded"), {{QStringLiteral("enabled"), record_.has_value()}});
    runDetached(drainMoves());
}

QCoro::Task<void> PrivateSpaceService::refreshCounts() {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibraryStore> store = currentStore();
    if (!store) co_return;
    QCoro::Task<int> counting = store->privateSpace().privateMoveCount();
    const int count = co_await std::move(counting);
    if (!self || currentStore() != store) co_return;
    pendingMoves_ = count;
    notifyListeners();
}

// ---- The desktop ----

void PrivateSpaceService::tick() {
    const DateTime now = options_.clock();
    if (request_ && now >= request_->created.addSeconds(kRequestSeconds)) {
        request_.reset();
        requestState_ = PrivateRequestState::expired;
        AppLog::info(kPrivateSpaceComponent, QStringLiteral("request expired"));
        notifyListeners();
    }
    if (unlocked_ && now >= lastActivity_.addSeconds(kIdleLockSeconds)) {
        AppLog::info(kPrivateSpaceComponent, QStringLiteral("locked"),
                     {{QStringLiteral("reason"), QStringLiteral("idle")}});
        lock();
    }
}

void PrivateSpaceService::lock() {
    // A denied or expired request stays on show.
    if (!unlocked_ && !request_) return;
    unlocked_ = false;
    request_.reset();
    requestState_ = PrivateRequestState::none;
    notifyListeners();
}

void PrivateSpaceService::noteActivity() { lastActivity_ = options_.clock(); }

void PrivateSpaceService::requestFromPhone() {
    if (!record_ || unlocked_) return;
    request_ = Request{randomToken(kTokenBytes), options_.clock()};
    requestState_ = PrivateRequestState::waiting;
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("requested from phone"));
    notifyListeners();
}

void PrivateSpaceService::cancelRequest() {
    if (!request_ && requestState_ == PrivateRequestState::none) return;
    request_.reset();
    requestState_ = PrivateRequestState::none;
    notifyListeners();
}

QCoro::Task<UnlockResult> PrivateSpaceService::attemptMatch(QString password) {
    const QPointer<PrivateSpaceService> self(this);
    if (!record_ || record_->isPlaceholder()) co_return UnlockResult::wrong;
    QCoro::Task<UnlockResult> attempting = throttle_.attempt([self, password]() -> QCoro::Task<bool> {
        if (!self) return settled(false);
        return self->passwordMatches(password);
    });
    const UnlockResult result = co_await std::move(attempting);
    // The count, and maybe a lockout, changed.
    if (self && result == UnlockResult::wrong) notifyListeners();
    co_return result;
}

// ---- Moves of items ----

QCoro::Task<int> PrivateSpaceService::hideItems(QList<ItemId> items) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibraryStore> store = currentStore();
    // Nothing goes behind a placeholder, which no password opens.
    if (!store || !record_ || record_->isPlaceholder()) co_return 0;
    QCoro::Task<QList<ItemId>> sharing = store->privateSpace().itemsSharingFiles(items);
    const QList<ItemId> ids = co_await std::move(sharing);
    // Only while the record is still stored: private items without one could never be opened.
    QCoro::Task<std::optional<int>> adding = store->privateSpace().addPrivateItemsIfSetUp(ids, options_.clock());
    const std::optional<int> added = co_await std::move(adding);
    if (!self || !added) co_return 0;
    AppLog::info(
        kPrivateSpaceComponent, QStringLiteral("hidden"),
        {{QStringLiteral("items"), int(items.size())}, {QStringLiteral("shared"), int(ids.size() - items.size())}});
    QCoro::Task<void> counting = refreshCounts();
    co_await std::move(counting);
    if (self) runDetached(drainMoves());
    co_return *added;
}

QCoro::Task<void> PrivateSpaceService::unhideItems(QList<ItemId> items) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibraryStore> store = currentStore();
    if (!store || !unlocked_) co_return;
    QCoro::Task<QList<ItemId>> sharing = store->privateSpace().itemsSharingFiles(items);
    const QList<ItemId> ids = co_await std::move(sharing);
    QCoro::Task<void> queueing = store->privateSpace().queuePrivateMovesOut(ids);
    co_await std::move(queueing);
    if (!self) co_return;
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("unhiding"), {{QStringLiteral("items"), int(ids.size())}});
    QCoro::Task<void> counting = refreshCounts();
    co_await std::move(counting);
    if (!self) co_return;
    QCoro::Task<void> draining = drainMoves();
    co_await std::move(draining);
}

QCoro::Task<void> PrivateSpaceService::drainMoves() {
    QFuture<void> loop;
    if (moveLoop_) {
        again_ = true;
        loop = *moveLoop_;
    } else {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        loop = done->future();
        moveLoop_ = loop;
        runDetached([](QPointer<PrivateSpaceService> self, std::shared_ptr<LibraryStore> store,
                       std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<void> {
            // The loop's future is forgotten when it ends, so the next drainMoves starts a new one.
            struct End {
                QPointer<PrivateSpaceService> self;
                std::shared_ptr<QPromise<void>> promise;
                ~End() {
                    if (self) self->moveLoop_.reset();
                    promise->finish();
                }
            } const end{self, promise};
            QCoro::Task<void> looping = moveLoop(self, store);
            co_await std::move(looping);
        }(QPointer<PrivateSpaceService>(this), currentStore(), done));
    }
    co_await loop;
}

QCoro::Task<void> PrivateSpaceService::moveLoop(QPointer<PrivateSpaceService> self,
                                                std::shared_ptr<LibraryStore> store) {
    if (!self || !store) co_return;
    try {
        do {
            self->again_ = false;
            const PrivateRunner runner = self->runner_ ? self->runner_ : PrivateRunner(runAtOnce);
            const PrivateAction pass = [self, store] { return movePass(self, store); };
            QCoro::Task<void> passing = runner(pass);
            co_await std::move(passing);
            if (!self) co_return;
            QCoro::Task<void> counting = self->refreshCounts();
            co_await std::move(counting);
        } while (self && self->again_ && self->currentStore() == store);
    } catch (...) {
        AppLog::warning(kPrivateSpaceComponent, QStringLiteral("moving files failed"), {},
                        errorText(std::current_exception()), stackTrace());
    }
}

QCoro::Task<void> PrivateSpaceService::movePass(QPointer<PrivateSpaceService> self,
                                                std::shared_ptr<LibraryStore> store) {
    if (!self || self->currentStore() != store) co_return;
    PrivateMover mover(store);
    QCoro::Task<PrivateMoveRun> running = mover.run([self, store] { return !self || self->currentStore() != store; });
    co_await std::move(running);
}

// ---- Phones ----

QCoro::Task<UnlockResult> PrivateSpaceService::isAppLockPassword(QString password) {
    if (!appLock_ && options_.appLock) appLock_ = dependencyBinding().read(*options_.appLock);
    if (!appLock_) return settled(UnlockResult::wrong);
    return appLock_->attemptMatch(std::move(password));
}

PrivateToken PrivateSpaceService::issueToken(const QString& deviceId) {
    const QString token = randomToken(kTokenBytes);
    tokens_.insert(tokenHash(token), {deviceId, options_.clock()});
    return {token, kTokenIdleSeconds};
}

QCoro::Task<PrivatePasswordRecord> PrivateSpaceService::makeRecord(QString password, QString hint) {
    return makePasswordRecord(options_.hashPassword, options_.rounds, std::move(password), std::move(hint));
}

QCoro::Task<void> PrivateSpaceService::saveRecord(PrivatePasswordRecord record) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibraryStore> store = currentStore();
    if (!store) throw std::runtime_error("no library");
    QCoro::Task<void> writing = store->privateSpace().writePrivateSpaceRecord(record.toJson());
    co_await std::move(writing);
    if (self && currentStore() == store) record_ = record;
}

QCoro::Task<bool> PrivateSpaceService::passwordMatches(QString password) {
    return tl::passwordMatches(options_.hashPassword, record_, std::move(password));
}

QCoro::Task<UnlockResult> PrivateSpaceService::unlockFromPhone(QString password) {
    const QPointer<PrivateSpaceService> self(this);
    // The record is the one held when the attempt's turn comes.
    QCoro::Task<UnlockResult> attempting = throttle_.attempt([self, password]() -> QCoro::Task<bool> {
        if (!self) return settled(false);
        return self->passwordMatches(password);
    });
    const UnlockResult result = co_await std::move(attempting);
    if (!self) co_return result;
    if (result == UnlockResult::ok) {
        AppLog::info(kPrivateSpaceComponent, QStringLiteral("unlocked"),
                     {{QStringLiteral("from"), QStringLiteral("phone")}});
    } else if (result == UnlockResult::wrong) {
        AppLog::info(kPrivateSpaceComponent, QStringLiteral("unlock failed"),
                     {{QStringLiteral("failures"), failures()}, {QStringLiteral("from"), QStringLiteral("phone")}});
        notifyListeners();
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> PrivateSpaceService::unlockErrorCode(QString password) {
    QCoro::Task<UnlockResult> attempting = unlockFromPhone(std::move(password));
    switch (co_await std::move(attempting)) {
        case UnlockResult::ok:
            co_return std::nullopt;
        case UnlockResult::wrong:
            co_return PrivateError::wrongPassword;
        case UnlockResult::throttled:
            co_return PrivateError::tooManyTries;
    }
    co_return PrivateError::wrongPassword;
}

QCoro::Task<PrivateAnswer> PrivateSpaceService::setUp(QString deviceId, QString password, QString hint) {
    const QPointer<PrivateSpaceService> self(this);
    if (!libraryReady()) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    if (record_) co_return PrivateAnswer{PrivateError::alreadySetUp, {}};
    const std::shared_ptr<LibraryStore> store = currentStore();
    const quint64 generation = generation_;
    // Counts against the app lock's throttle, so that setting up cannot be used to guess its password.
    QCoro::Task<UnlockResult> crossing = isAppLockPassword(password);
    const UnlockResult reuse = co_await std::move(crossing);
    if (!self || !stillOn(store, generation)) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    if (reuse == UnlockResult::ok) co_return PrivateAnswer{PrivateError::sameAsAppLock, {}};
    if (reuse == UnlockResult::throttled) co_return PrivateAnswer{PrivateError::tooManyTries, {}};
    QCoro::Task<PrivatePasswordRecord> making = makeRecord(password, hint);
    const PrivatePasswordRecord made = co_await std::move(making);
    if (!self || !stillOn(store, generation)) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    // Another phone set it up meanwhile.
    if (record_) co_return PrivateAnswer{PrivateError::alreadySetUp, {}};
    QCoro::Task<void> saving = saveRecord(made);
    co_await std::move(saving);
    if (!self || !stillOn(store, generation)) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("set up"), {{QStringLiteral("hint"), !hint.isEmpty()}});
    notifyListeners();
    co_return PrivateAnswer{std::nullopt, issueToken(deviceId)};
}

QCoro::Task<PrivateAnswer> PrivateSpaceService::unlock(QString deviceId, QString password) {
    const QPointer<PrivateSpaceService> self(this);
    if (!libraryReady()) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    if (!record_) co_return PrivateAnswer{PrivateError::notSetUp, {}};
    const std::shared_ptr<LibraryStore> store = currentStore();
    const quint64 generation = generation_;
    QCoro::Task<std::optional<QString>> attempting = unlockErrorCode(password);
    const std::optional<QString> refusal = co_await std::move(attempting);
    if (!self) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    if (refusal) co_return PrivateAnswer{refusal, {}};
    // A token is only ever given for the library whose password opened it.
    if (!stillOn(store, generation)) co_return PrivateAnswer{PrivateError::libraryOffline, {}};
    co_return PrivateAnswer{std::nullopt, issueToken(deviceId)};
}

QCoro::Task<std::optional<QString>> PrivateSpaceService::changePassword(QString current, QString next, QString hint) {
    const QPointer<PrivateSpaceService> self(this);
    if (!libraryReady()) co_return PrivateError::libraryOffline;
    if (!record_) co_return PrivateError::notSetUp;
    const std::shared_ptr<LibraryStore> store = currentStore();
    const quint64 generation = generation_;
    QCoro::Task<std::optional<QString>> attempting = unlockErrorCode(current);
    const std::optional<QString> refusal = co_await std::move(attempting);
    if (!self) co_return PrivateError::libraryOffline;
    if (refusal) co_return refusal;
    if (!stillOn(store, generation)) co_return PrivateError::libraryOffline;
    // Only now, with the right current password, and counted against the app lock's throttle.
    QCoro::Task<UnlockResult> crossing = isAppLockPassword(next);
    const UnlockResult reuse = co_await std::move(crossing);
    if (!self || !stillOn(store, generation)) co_return PrivateError::libraryOffline;
    if (reuse == UnlockResult::ok) co_return PrivateError::sameAsAppLock;
    if (reuse == UnlockResult::throttled) co_return PrivateError::tooManyTries;
    QCoro::Task<PrivatePasswordRecord> making = makeRecord(next, hint);
    const PrivatePasswordRecord made = co_await std::move(making);
    if (!self || !stillOn(store, generation)) co_return PrivateError::libraryOffline;
    QCoro::Task<void> saving = saveRecord(made);
    co_await std::move(saving);
    if (!self || !stillOn(store, generation)) co_return PrivateError::libraryOffline;
    tokens_.clear();
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("password changed"),
                 {{QStringLiteral("hint"), !hint.isEmpty()}});
    notifyListeners();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PrivateSpaceService::disable(QString password) {
    const QPointer<PrivateSpaceService> self(this);
    const std::shared_ptr<LibraryStore> store = currentStore();
    if (!store || !libraryReady()) co_return PrivateError::libraryOffline;
    if (!record_) co_return PrivateError::notSetUp;
    const quint64 generation = generation_;
    QCoro::Task<int> counting = store->privateSpace().privateItemCount();
    const int privateItems = co_await std::move(counting);
    if (!self || !stillOn(store, generation)) co_return PrivateError::libraryOffline;
    if (privateItems > 0) co_return PrivateError::notEmpty;
    QCoro::Task<std::optional<QString>> attempting = unlockErrorCode(password);
    const std::optional<QString> refusal = co_await std::move(attempting);
    if (!self) co_return PrivateError::libraryOffline;
    if (refusal) co_return refusal;
    if (!stillOn(store, generation)) co_return PrivateError::libraryOffline;
    // Items may have been hidden while the password was checked; the record stays while any is private.
    QCoro::Task<bool> removing = store->privateSpace().removePrivateSpaceRecordIfEmpty();
    const bool removed = co_await std::move(removing);
    if (!self || !stillOn(store, generation)) co_return PrivateError::libraryOffline;
    if (!removed) co_return PrivateError::notEmpty;
    record_.reset();
    unlocked_ = false;
    tokens_.clear();
    request_.reset();
    requestState_ = PrivateRequestState::none;
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("disabled"));
    notifyListeners();
    co_return std::nullopt;
}

QStringList PrivateSpaceService::pendingRequestIds() const {
    const std::optional<QString> id = currentRequestId();
    return id ? QStringList{*id} : QStringList{};
}

QCoro::Task<std::optional<QString>> PrivateSpaceService::approve(QString id, QString password) {
    const QPointer<PrivateSpaceService> self(this);
    if (!libraryReady()) co_return PrivateError::libraryOffline;
    if (!record_) co_return PrivateError::notSetUp;
    if (currentRequestId() != id) co_return PrivateError::notFound;
    QCoro::Task<std::optional<QString>> attempting = unlockErrorCode(password);
    const std::optional<QString> refusal = co_await std::move(attempting);
    if (!self) co_return PrivateError::libraryOffline;
    if (refusal) co_return refusal;
    // The request may have expired, been cancelled or replaced while the password was checked.
    if (currentRequestId() != id) co_return PrivateError::notFound;
    request_.reset();
    requestState_ = PrivateRequestState::none;
    unlocked_ = true;
    lastActivity_ = options_.clock();
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("opened from phone"));
    notifyListeners();
    co_return std::nullopt;
}

void PrivateSpaceService::deny(const QString& id) {
    if (currentRequestId() != id) return;
    request_.reset();
    requestState_ = PrivateRequestState::denied;
    AppLog::info(kPrivateSpaceComponent, QStringLiteral("request denied"));
    notifyListeners();
}

bool PrivateSpaceService::tokenValid(const QString& deviceId, const std::optional<QString>& token) {
    if (!token || token->isEmpty()) return false;
    const auto entry = tokens_.find(tokenHash(*token));
    if (entry == tokens_.end() || entry->deviceId != deviceId) return false;
    const DateTime now = options_.clock();
    if (now < entry->lastUsed.addSeconds(kTokenIdleSeconds)) {
        entry->lastUsed = now;
        return true;
    }
    tokens_.erase(entry);
    return false;
}

void PrivateSpaceService::revokeToken(const std::optional<QString>& token) {
    if (token) tokens_.remove(tokenHash(*token));
}

void PrivateSpaceService::forgetDevice(const QString& deviceId) {
    tokens_.removeIf([&deviceId](const auto& entry) { return entry.value().deviceId == deviceId; });
}

void markUserActivity(AppLockService& appLock, PrivateSpaceService& privateSpace) {
    appLock.noteActivity();
    privateSpace.noteActivity();
}

// ---- PrivateApi ----

PrivateApi::PrivateApi(Lookup lookup) : lookup_(std::move(lookup)) {}

PrivateStatus PrivateApi::status() const { return PrivateStatus::of(lookup_()); }

QCoro::Task<PrivateAnswer> PrivateApi::setUp(QString deviceId, QString password, QString hint) {
    if (PrivateSpaceService* service = lookup_()) return service->setUp(deviceId, password, hint);
    return settled(PrivateAnswer{PrivateError::libraryOffline, {}});
}

QCoro::Task<PrivateAnswer> PrivateApi::unlock(QString deviceId, QString password) {
    if (PrivateSpaceService* service = lookup_()) return service->unlock(deviceId, password);
    return settled(PrivateAnswer{PrivateError::libraryOffline, {}});
}

QCoro::Task<std::optional<QString>> PrivateApi::changePassword(QString current, QString next, QString hint) {
    if (PrivateSpaceService* service = lookup_()) return service->changePassword(current, next, hint);
    return settled(std::optional<QString>(PrivateError::libraryOffline));
}

QCoro::Task<std::optional<QString>> PrivateApi::disable(QString password) {
    if (PrivateSpaceService* service = lookup_()) return service->disable(password);
    return settled(std::optional<QString>(PrivateError::libraryOffline));
}

QStringList PrivateApi::pendingRequestIds() const {
    const PrivateSpaceService* service = lookup_();
    return service ? service->pendingRequestIds() : QStringList{};
}

QCoro::Task<std::optional<QString>> PrivateApi::approve(QString id, QString password) {
    if (PrivateSpaceService* service = lookup_()) return service->approve(id, password);
    return settled(std::optional<QString>(PrivateError::libraryOffline));
}

void PrivateApi::deny(const QString& id) {
    if (PrivateSpaceService* service = lookup_()) service->deny(id);
}

bool PrivateApi::tokenValid(const QString& deviceId, const std::optional<QString>& token) {
    PrivateSpaceService* service = lookup_();
    return service && service->tokenValid(deviceId, token);
}

void PrivateApi::revokeToken(const std::optional<QString>& token) {
    if (PrivateSpaceService* service = lookup_()) service->revokeToken(token);
}

}  // namespace tl
