/*
 * Keeps the paired phones as rows of a database table, with a sorted copy in memory for listeners.
 * The writing methods leave that copy alone: the database reports the changed table, which
 * requests a reload, and the reload replaces the list and notifies. The list therefore trails a
 * write until the next reading ends, while byTokenHash and all query the table itself. Database
 * lambdas capture their values by copy, so they do not depend on the caller's arguments staying
 * alive.
 */
#include "app/servers/phone/paired_device_repository.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/utilities.h"
#include "app/database/store/app_settings.h"

#include <QPointer>

#include <algorithm>

namespace tl {
namespace {

const QString kPairedDevicesComponent = QStringLiteral("pairing");

}  // namespace

const QString PairedDeviceRepository::kServiceKey = QStringLiteral("device-repository");

ViewModelSpec<PairedDeviceRepository> PairedDeviceRepository::spec(
    std::function<std::unique_ptr<PairedDeviceRepository>()> builder) {
    // Both specs carry the same key, so they name one shared instance, whichever builder makes it.
    return ViewModelSpec<PairedDeviceRepository>(std::move(builder), kServiceKey);
}

ViewModelSpec<PairedDeviceRepository> PairedDeviceRepository::spec() {
    // sharedAppDatabase is called inside the lambda, so asking for the spec does not touch the
    // database yet.
    return spec([] { return std::make_unique<PairedDeviceRepository>(sharedAppDatabase()); });
}

PairedDeviceRepository::PairedDeviceRepository(std::shared_ptr<AppDatabase> database)
    : database_(database ? std::move(database) : AppDatabase::create()), reload_([this] { return reload(); }) {
    tableWatch_ = connect(database_.get(), &Database::tablesChanged, this, [this](const QSet<QString>& tables) {
        if (tables.contains(PairedDevicesTable::info().name)) reload_.request();
    });
    // The first reading is requested after the watch is connected, so a change that lands in
    // between still brings a reload.
    reload_.request();
}

// Ends the watch first, so that closing cannot set off another reload. Closing is asynchronous and
// this method cannot wait, hence the detached run. A database passed to the constructor is closed
// too, so others who hold it must be done with it by now.
void PairedDeviceRepository::dispose() {
    disconnect(std::exchange(tableWatch_, {}));
    runDetached(database_->close());
    ViewModel::dispose();
}

QCoro::Task<void> PairedDeviceRepository::reload() {
    const QPointer<PairedDeviceRepository> self(this);
    QCoro::Task<QList<PairedPhone>> reading = all();
    QList<PairedPhone> phones = co_await std::move(reading);
    // The object may have been deleted or disposed during the reading. The pointer is tested first
    // because isDisposed is itself a member call.
    if (!self || isDisposed()) co_return;
    // A stable sort leaves phones with equal pairing times in the order the table gave them.
    std::stable_sort(phones.begin(), phones.end(),
                     [](const PairedPhone& a, const PairedPhone& b) { return a.pairedAt > b.pairedAt; });
    phones_ = std::move(phones);
    notifyListeners();
}

QCoro::Task<void> PairedDeviceRepository::save(PairedPhone phone) {
    return database_->write([phone](DatabaseConnection& connection) {
        // Leaving out lastSeenAt and alias is what preserves them when a known phone pairs again;
        // setting them here would overwrite the user's alias.
        connection.upsert(PairedDevicesCompanion::insert({.deviceId = phone.deviceId,
                                                          .name = phone.name,
                                                          .model = phone.model,
                                                          .tokenHash = phone.tokenHash,
                                                          .pairedAt = phone.pairedAt}));
    });
}

QCoro::Task<std::optional<PairedPhone>> PairedDeviceRepository::byTokenHash(QString tokenHash) {
    // Every stored hash is compared, each in constant time, so the answer's timing tells nothing of how close a
    // guess came. A computer has few paired phones.
    return database_->read([tokenHash](DatabaseConnection& connection) -> std::optional<PairedPhone> {
        std::optional<PairedPhone> found;
        // The loop goes on after a match, as stopping would let the duration depend on the row's
        // position. Should two rows hold the same hash, the later one is returned.
        for (const PairedDevice& row : connection.select<PairedDevicesTable>())
            if (constantTimeEquals(row.tokenHash, tokenHash)) found = PairedPhone::fromRow(row);
        return found;
    });
}

QCoro::Task<void> PairedDeviceRepository::touch(QString deviceId, DateTime time) {
    const RowFilter filter = pairedDeviceById(deviceId);
    return database_->write([filter, time](DatabaseConnection& connection) {
        connection.update(PairedDevicesCompanion{.lastSeenAt = time}, filter.where, filter.args);
    });
}

QCoro::Task<void> PairedDeviceRepository::rename(QString deviceId, QString name) {
    const RowFilter filter = pairedDeviceById(deviceId);
    return database_->write([filter, name](DatabaseConnection& connection) {
        // The alias stays and displayName prefers it, so a phone with an alias goes on being shown
        // under that.
        connection.update(PairedDevicesCompanion{.name = name}, filter.where, filter.args);
    });
}

QCoro::Task<void> PairedDeviceRepository::setAlias(QString deviceId, QString text) {
    const QString alias = text.trimmed();
    AppLog::info(kPairedDevicesComponent,
                 alias.isEmpty() ? QStringLiteral("alias cleared") : QStringLiteral("alias set"),
                 {{QStringLiteral("device"), shortId(deviceId)}, {QStringLiteral("alias"), alias}});
    const RowFilter filter = pairedDeviceById(deviceId);
    // Clearing writes a null; a field left out of the companion would stay unchanged, as in the
    // other updates. Three spaces trim to nothing and become null, so a stored alias is never
    // empty.
    const std::optional<QString> stored = alias.isEmpty() ? std::nullopt : std::optional<QString>(alias);
    return database_->write([filter, stored](DatabaseConnection& connection) {
        connection.update(PairedDevicesCompanion{.alias = ChangeValue<QString>::fromOptional(stored)}, filter.where,
                          filter.args);
    });
}

QCoro::Task<void> PairedDeviceRepository::remove(QString deviceId) {
    const RowFilter filter = pairedDeviceById(deviceId);
    QCoro::Task<int> deleting = database_->write([filter](DatabaseConnection& connection) {
        return connection.deleteWhere<PairedDevicesTable>(filter.where, filter.args);
    });
    // The deletion is awaited so that its row count can be logged; 0 means the id was not stored.
    // If it throws, nothing is logged.
    const int rows = co_await std::move(deleting);
    AppLog::info(kPairedDevicesComponent, QStringLiteral("device removed"),
                 {{QStringLiteral("device"), shortId(deviceId)}, {QStringLiteral("rows"), rows}});
}

QCoro::Task<QList<PairedPhone>> PairedDeviceRepository::all() {
    return database_->read([](DatabaseConnection& connection) {
        QList<PairedPhone> phones;
        for (const PairedDevice& row : connection.select<PairedDevicesTable>()) phones.append(PairedPhone::fromRow(row));
        return phones;
    });
}

}  // namespace tl
