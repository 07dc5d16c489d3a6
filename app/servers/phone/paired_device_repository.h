#pragma once

#include "app/core/coalesced_reload.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/database/app_database.h"
#include "app/servers/phone/paired_phone.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// The phones paired with this computer, kept in the application database's `paired_devices`, and the holder of
// that database: the services that read application settings reach it through `database`. Shared under the key
// "device-repository"; screens watch its list of phones.
class PairedDeviceRepository : public ViewModel {
    Q_OBJECT

public:
    static const QString kServiceKey;
    // The application-wide instance made by `builder`.
    static ViewModelSpec<PairedDeviceRepository> spec(std::function<std::unique_ptr<PairedDeviceRepository>()> builder);
    // The application-wide instance over the running program's application database.
    static ViewModelSpec<PairedDeviceRepository> spec();

    // Without a database, one is made on its default connection.
    explicit PairedDeviceRepository(std::shared_ptr<AppDatabase> database = nullptr);

    const std::shared_ptr<AppDatabase>& database() const { return database_; }
    // The paired phones, newest pairing first; empty until the table's first reading arrives. Follows the table
    // after every change.
    const QList<PairedPhone>& phones() const { return phones_; }

    // Inserts the phone; a phone stored under the same device id takes its name, model, token hash and pairing
    // time and keeps its last-seen time and alias.
    QCoro::Task<void> save(PairedPhone phone);
    // The phone whose stored token hash is exactly `tokenHash`, compared in constant time.
    QCoro::Task<std::optional<PairedPhone>> byTokenHash(QString tokenHash);
    // Each changes one field of the phone with that device id; nothing when there is none.
    QCoro::Task<void> touch(QString deviceId, DateTime time);
    QCoro::Task<void> rename(QString deviceId, QString name);
    // Trims the text; an empty result clears the alias. Logs "alias set" or "alias cleared" first.
    QCoro::Task<void> setAlias(QString deviceId, QString text);
    // Deletes the phone and logs "device removed" with the rows deleted; its token stops working at once.
    QCoro::Task<void> remove(QString deviceId);
    // Every stored phone, in the table's own order.
    QCoro::Task<QList<PairedPhone>> all();

protected:
    void dispose() override;

private:
    QCoro::Task<void> reload();

    std::shared_ptr<AppDatabase> database_;
    QList<PairedPhone> phones_;
    QMetaObject::Connection tableWatch_;
    CoalescedReload reload_;
};

}  // namespace tl
