#pragma once

// Bringing photos and videos from anywhere on the computer into the open library as items of the pseudo
// phone "imported": each file is copied through a durable temporary file in the incoming folder, checked by
// SHA-256 before it takes its final name, never over another file, and an item whose main file the library
// already holds is not copied again.

#include "app/core/date_time.h"
#include "app/database/item_file.h"
#include "app/database/item_id.h"
#include "app/database/library_layout.h"
#include "app/database/media_type.h"
#include "app/database/resource_kind.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace tl {

class LibraryStore;

// The device id of items imported from the computer.
inline const QString kImportedDeviceId = QStringLiteral("imported");

// What one import run did.
struct ImportReport {
    int imported = 0;
    int duplicates = 0;
    int failed = 0;
    // Every imported or duplicate item, in import order.
    QList<ItemId> items;
};

// One planned item: the files of its group (in the order they were found), its parts (main part first) and
// its media type.
struct ImportCandidate {
    QStringList files;
    QList<std::pair<QString, ResourceKind>> parts;
    MediaType mediaType = MediaType::photo;
};

// One part of an item, measured before it is copied.
struct ImportSourceFile {
    QString path;
    ResourceKind kind = ResourceKind::photo;
    qint64 size = 0;
    QString sha256;
    DateTime modifiedAt;
};

// A copy that cannot be trusted or placed: its digest differs from its source's, its path is already known to
// the index, or (for a phone folder's copy) its target exists.
class ImportUnverified : public std::runtime_error {
public:
    ImportUnverified() : std::runtime_error("ImportUnverified") {}
};

// The capture time of a media file, or none (any failure is none).
using CaptureDateSource = std::function<QCoro::Task<std::optional<DateTime>>(QString path)>;
// Told (done, total) as an import goes on.
using ImportProgress = std::function<void(int done, int total)>;

// The candidates of the sources, in import order. Folders are walked depth first, in path order, leaving
// out entries whose names begin with "." and links; chosen files are taken when they are photos or videos.
// Files inside `libraryFolder` are left out, except those in its incoming folder. Files of one folder with
// one name apart from the extension form one group, which becomes one item (a photo with its RAW file or its
// video) and single items for what is left over. Blocking.
QList<ImportCandidate> planImport(const QStringList& sources, const QString& libraryFolder);

// One import run into one open library. The first phone folder receives the items (the top level when there
// is none); every further one gets verified copies. Once `stop` (the token of the library's session) stops, the
// run ends after the item under way.
class LibraryImporter {
public:
    LibraryImporter(std::shared_ptr<LibraryStore> store, QStringList phoneFolders, CaptureDateSource captureDate,
                    std::stop_token stop = {});

    QCoro::Task<ImportReport> run(QStringList sources, ImportProgress progress);

    // Imports one candidate, whose parts `measuring` measures: (new or not, its item). Fails with
    // std::system_error on a file-system error and with ImportUnverified when a copy cannot be trusted; nothing
    // of the item is left behind then.
    QCoro::Task<std::pair<bool, ItemId>> importItem(ImportCandidate candidate,
                                                    QCoro::Task<QList<ImportSourceFile>> measuring,
                                                    LibraryLayout layout);
    // Copies the imported item's files into another phone's folder; a failure is logged and undone.
    QCoro::Task<void> copyToPhoneFolder(QString folder, QString assetId);
    // The stem, or the stem followed by " (2)", " (3)" and so on, whichever is first not in use in the folder
    // (compared in lower case and without extensions); the chosen stem is in use from then on.
    QCoro::Task<QString> freeName(QString folder, QString stem);
    // The names in use in a library folder, read once per run: its entries on disk and what the index holds
    // there.
    QCoro::Task<QSet<QString>> folderNames(QString folder);

private:
    // Copies the parts of a new item into `folder` under `stem` and writes their rows; `placed` names the copies
    // made, which a failure leaves for the caller to take back out.
    QCoro::Task<void> placeItem(QList<ImportSourceFile> parts, QString folder, QString stem, DateTime capturedAt,
                                MediaType mediaType, QStringList& placed);
    // Copies an item's files into `folder` and records the copies; `placed` as for placeItem.
    QCoro::Task<void> placeCopies(QString folder, QString assetId, QList<ItemFile> files, QStringList& placed);
    // Copies a file through a temporary file to a library path that must be free, checked against `sha256`.
    QCoro::Task<void> placeCopy(QString source, QString sha256, QString target, DateTime time);
    QCoro::Task<std::optional<DateTime>> captureDateOf(QString path);

    std::shared_ptr<LibraryStore> store_;
    QStringList phoneFolders_;
    CaptureDateSource captureDate_;
    std::stop_token stop_;
    // Per library folder, the lower-case stems in use.
    QHash<QString, QSet<QString>> names_;
};

}  // namespace tl
