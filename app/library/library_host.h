#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/database/app_database.h"
#include "app/database/app_tables.h"
#include "app/database/item_id.h"
#include "app/database/library_layout.h"
#include "app/database/store/album_mutation.h"
#include "app/database/store/library_listings.h"
#include "app/database/store/library_store.h"
#include "app/library/library_importer.h"
#include "app/library/library_platform.h"
#include "app/library_ops/folder_mover.h"
#include "app/library_session/library_session.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tl {

class FolderWatch;

// The library's state as the screens see it; logged by value name.
enum class LibraryStatus { unconfigured, loading, offline, ready, failed };
QString name(LibraryStatus status);

// The steps that other services add to opening a library and to its life, each called in its place by the
// host with the library's session. A step left empty does nothing, except the two motion-photo steps and the
// reconcile pass: left empty, they are the library's own recovery of interrupted splits, its split pass and its
// reconcile pass.
struct LibraryHostHooks {
    using SessionStep = std::function<QCoro::Task<void>(std::shared_ptr<LibrarySession>)>;

    // Expires the recently-deleted area: once at open (it reports its own failures) and hourly. Left empty,
    // the host's own expireTrash.
    SessionStep expireTrash;
    // Opening steps, in this order after the trash expiry.
    SessionStep recoverMotionPhotos;
    // Left empty, the folder moves' own recovery of moves that the program left unfinished.
    SessionStep recoverPendingMoves;
    // Left empty, the incoming area's own: interrupted placements finished, then the sweep at open.
    SessionStep sweepIncoming;
    SessionStep syncAppLock;
    // The private space follows the session; its passes run under the session's gate.
    SessionStep loadPrivateSpace;
    // The app lock forgets its library store and the private space detaches: before an open, when an open
    // fails and when the index goes away.
    std::function<QCoro::Task<void>()> detachLibrary;
    // The reconcile pass over the whole library (no scopes) or over the given library-relative scopes; given,
    // it stands for everything LibraryHost::reconcile does.
    std::function<QCoro::Task<void>(std::shared_ptr<LibrarySession>, std::optional<QStringList>)> reconcile;
    // The motion-photo split pass, started after the full reconcile pass of an open; it stops with the
    // session's token.
    SessionStep splitMotionPhotos;
};

// Periods and the time source of the host; tests shorten them or move time by hand.
struct LibraryHostOptions {
    // How often the host checks that the library folder and its index are there.
    std::chrono::milliseconds presencePeriod{3000};
    // A change is reconciled this long after the last one of its burst...
    std::chrono::milliseconds reconcileDelay{1000};
    // ...but never later than this after the first one.
    std::chrono::milliseconds reconcileLatest{5000};
    // The period of the trash expiry and full reconcile of an open library.
    std::chrono::milliseconds expiryPeriod{std::chrono::hours(1)};
    std::shared_ptr<TimeSource> time = systemTime();
};

// The one service that owns the open library: the chosen folder, its session (and through it the store), its
// status, layout and totals. It restores the saved folder at start-up, opens a folder in a fixed order of steps,
// notices when the folder or its index disappears or comes back, watches the folder and feeds the session's
// reconcile scheduling, and closes the session before it lets the library go. Everything else that touches
// library files asks it for the current session and keeps none beyond a job.
//
// Which picker the import screen shows.
enum class ImportPick { files, folders };

// Listeners are notified on every change of status, layout, totals or import progress.
class LibraryHost : public ViewModel {
    Q_OBJECT

public:
    // The key of the application-wide instance.
    static const QString kServiceKey;
    // The application-wide instance made by `builder`.
    static ViewModelSpec<LibraryHost> spec(std::function<std::unique_ptr<LibraryHost>()> builder);
    // The application-wide instance over the running program's application database.
    static ViewModelSpec<LibraryHost> spec();

    // The application settings "library_path" and "library_bookmark" live in `appDatabase`. Without a
    // platform, defaultLibraryPlatform() is used.
    explicit LibraryHost(std::shared_ptr<AppDatabase> appDatabase, std::optional<LibraryPlatform> platform = {},
                         LibraryHostHooks hooks = {}, LibraryHostOptions options = {});
    ~LibraryHost() override;

    // ---- State ----
    LibraryStatus status() const { return status_; }
    const std::optional<QString>& folderPath() const { return folderPath_; }
    LibraryLayout layout() const { return layout_; }
    // The open library's session: set from the start of an open until the host lets the library go.
    const std::shared_ptr<LibrarySession>& session() const { return session_; }
    // The session's store, for one call; null without a session.
    std::shared_ptr<LibraryStore> store() const;
    const std::optional<QString>& errorText() const { return errorText_; }
    bool readOnly() const { return readOnly_; }
    const std::optional<QString>& suggestedFolder() const { return suggestedFolder_; }
    const LibraryTotals& totals() const { return totals_; }
    const QMap<QString, LibraryTotals>& totalsByPhone() const { return totalsByPhone_; }
    const QMap<QString, qint64>& pendingPushesByPhone() const { return pendingPushesByPhone_; }
    // (done, total) of the running import.
    const std::optional<std::pair<int, int>>& importProgress() const { return importProgress_; }
    // 1 while an operation holds the session's gate.
    int runningOperations() const;
    // The scopes waiting for the session's next reconcile pass ("" is the whole library) and when that pass is due.
    QSet<QString> pendingScopes() const;
    std::optional<DateTime> reconcileDueAt() const;
    bool hasPresenceTimer() const { return presenceTimer_ != nullptr; }
    const LibraryPlatform& platform() const { return platform_; }

    // ---- Operations ----

    // Opens the saved folder, or shows the status unconfigured when none was saved. Never fails: a failure
    // shows as the status failed.
    QCoro::Task<void> restoreFolder();
    // Lets the user pick a folder and opens it; false when the picker was cancelled.
    QCoro::Task<bool> chooseFolder(std::optional<LibraryLayout> layout = std::nullopt);
    // Creates the proposed default folder and opens it with the layout.
    QCoro::Task<void> useDefaultFolder(LibraryLayout layout);
    // From failed: loading, then restoreFolder. Nothing otherwise.
    QCoro::Task<void> retry();
    // While ready: stores the layout for new files of this library.
    QCoro::Task<void> changeLayout(LibraryLayout layout);
    // While ready: reloads the totals, the totals per phone and the pending pushes per phone.
    QCoro::Task<void> refreshStats();

    // Waits for the current session's gate and takes it; the hold leaves it. Leaving re-arms the reconcile of
    // changes noticed meanwhile. Empty without a session or when it closes first.
    QCoro::Task<OperationHold> enterGate(GateWait wait);
    // Marks a running import (none when it ends) and notifies.
    void setImportProgress(std::optional<std::pair<int, int>> progress);

    // Adds library-relative scopes ("" for the whole library) to the current session's next reconcile pass,
    // which starts `delay` after this call but no later than reconcileLatest after the oldest pending scope.
    void scheduleReconcile(const QStringList& scopes, std::optional<std::chrono::milliseconds> delay = std::nullopt);
    // The reconcile pass over the session's library, whole or over the scopes: waits for the running
    // operations, then holds the gate while it runs (unless the session closed meanwhile), logs what it did,
    // gives the files not settled yet to a pass 2 s later and reloads the totals. Never fails.
    QCoro::Task<void> reconcile(std::shared_ptr<LibrarySession> session,
                                std::optional<QStringList> scopes = std::nullopt);

    // ---- Operations on the library's items ----
    // Each does nothing (or gives none, no folders or `not_found` for every album operation) unless the
    // library is ready.

    // Expires the recently-deleted area of the session's library; never fails.
    QCoro::Task<void> expireTrash(std::shared_ptr<LibrarySession> session);
    // Then the totals are reloaded.
    QCoro::Task<void> trashItems(QList<ItemId> items);
    QCoro::Task<void> restoreItems(QList<ItemId> items);
    QCoro::Task<void> deleteForever(QList<ItemId> items);
    // Waits for the gate (and a running import); none as well when the library was closed while it waited. Then the
    // totals are reloaded, also after an error.
    QCoro::Task<std::optional<MoveReport>> moveToFolder(QList<ItemId> items, QString target);
    QCoro::Task<std::optional<QString>> createFolder(QString parent, QString name);
    QCoro::Task<QStringList> listFolders();
    // Listeners are notified after a batch on an open library.
    QCoro::Task<QList<AlbumMutationResult>> applyAlbumMutations(QList<MutationOp> mutations);
    // Queues each item for each phone that does not hold it yet (private items for none), logs it and reloads
    // the statistics; gives the number of queue rows added.
    QCoro::Task<int> pushToPhones(QList<ItemId> items, QSet<QString> phones);

    // Imports the files and folders into the open library now, under the operation gate; the first phone's
    // folder receives the items, the others get copies, and the items are queued for every phone. None when
    // the library is not ready, an import is running or there are no sources.
    QCoro::Task<std::optional<ImportReport>> importFolders(QStringList sources, QList<PairedDevice> phones = {});
    // Imports one file or folder into the library open now, after every import queued before it, once no
    // import runs; none when that library was closed meanwhile.
    QCoro::Task<std::optional<ImportReport>> importFolder(QString path);
    // The paths the user picks for an import: several photo and video files, or several folders.
    QCoro::Task<QStringList> pickImportSources(ImportPick pick);

protected:
    void dispose() override;

private:
    // Empty operation steps get the library operations' own.
    void fillOperationSteps();
    // The session while the library is ready, else null.
    std::shared_ptr<LibrarySession> readySession() const;
    // Lets the session go: the host forgets it at once, then it closes (see LibrarySession).
    QCoro::Task<void> closeSession();
    void setStatus(LibraryStatus status);
    QCoro::Task<void> openSafely(QString path, std::optional<LibraryLayout> layout);
    QCoro::Task<void> openFolder(QString path, std::optional<LibraryLayout> layout);
    // The opening steps of a new session, from the probe of the index to the full reconcile pass.
    QCoro::Task<void> openSession(std::shared_ptr<LibrarySession> session, std::optional<LibraryLayout> chosen);
    QCoro::Task<void> failOpen(std::exception_ptr error, QString stack);
    QCoro::Task<void> storeFolderGrant(QString path);
    QCoro::Task<std::optional<QString>> resolveSavedBookmark();
    QCoro::Task<void> checkPresence();
    QCoro::Task<void> runHourly(std::shared_ptr<LibrarySession> session);
    QCoro::Task<void> runFullReconcile(std::shared_ptr<LibrarySession> session);
    QCoro::Task<void> detachLibrary();
    void startPresenceTimer();
    void armPresenceTimer();
    void startExpiryTimer(const std::shared_ptr<LibrarySession>& session);
    void subscribeToTables(const std::shared_ptr<LibraryStore>& store);
    void unsubscribeFromTables();
    void watchFolder(const std::shared_ptr<LibraryStore>& store);
    void onFolderChanged(const QStringList& paths);
    void stopWatching();
    QCoro::Task<void> splitMotionPhotos(std::shared_ptr<LibrarySession> session);

    std::shared_ptr<AppDatabase> appDatabase_;
    LibraryPlatform platform_;
    LibraryHostHooks hooks_;
    LibraryHostOptions options_;

    LibraryStatus status_ = LibraryStatus::loading;
    std::optional<QString> folderPath_;
    std::optional<QString> errorText_;
    bool readOnly_ = false;
    std::optional<QString> suggestedFolder_;
    LibraryLayout layout_ = LibraryLayout::albums;
    std::shared_ptr<LibrarySession> session_;
    LibraryTotals totals_;
    QMap<QString, LibraryTotals> totalsByPhone_;
    QMap<QString, qint64> pendingPushesByPhone_;
    std::optional<std::pair<int, int>> importProgress_;

    std::shared_ptr<void> presenceTimer_;
    bool presenceCheckRunning_ = false;
    // Opens started and not yet ended; the presence check waits for them.
    int openingCount_ = 0;
    std::shared_ptr<void> expiryTimer_;
    QMetaObject::Connection tableSubscription_;
    std::unique_ptr<FolderWatch> watch_;
    // The end of the last open started; the next one waits for it.
    QFuture<void> openChain_;
    // The end of the last single import queued; the next one waits for it.
    QFuture<void> importQueue_;
};

}  // namespace tl
