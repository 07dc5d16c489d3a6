#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tl {

// The state of one incoming transfer; stored and logged by name.
enum class TransferState { receiving, done, failed };
QString name(TransferState state);

// One progress event of an incoming file, from the phone server or the browser server.
struct TransferUpdate {
    // Unique per transfer: the upload id of a phone upload, "web-" and the upload id of a browser upload.
    QString id;
    // The sender as shown.
    QString deviceName;
    // The file's name as sent.
    QString fileName;
    // Bytes received so far; the final size with `done`; as the sender reports it with `failed`.
    qint64 received = 0;
    // The expected size; 0 or less when not known.
    qint64 total = 0;
    TransferState state = TransferState::receiving;
    // Where the file was stored (library-relative), with `done`.
    std::optional<QString> path;

    QString toString() const;
    bool operator==(const TransferUpdate&) const = default;
};

// One transfer on the board.
struct TransferEntry {
    QString deviceName;
    QString fileName;
    qint64 received = 0;
    qint64 total = 0;
    TransferState state = TransferState::receiving;
    std::optional<QString> path;
    DateTime updatedAt;

    // received / total clamped to 0..1; none while the total is unknown (below 1).
    std::optional<double> progress() const;
    QString toString() const;
    bool operator==(const TransferEntry&) const = default;
};

// The transfers in progress, the ones finished lately, and what this session received. Changed on the
// application's event loop only.
class TransferBoard {
public:
    // An entry not updated for this long is no longer listed as active.
    static constexpr qint64 kQuietAfterMicros = 120LL * 1000000;
    // The speed counts the bytes of this last stretch of time.
    static constexpr qint64 kSpeedWindowMicros = 3LL * 1000000;
    static constexpr int kRecentLimit = 100;

    explicit TransferBoard(std::shared_ptr<TimeSource> time = systemTime());

    // Applies one update: a finished or failed transfer moves from the active ones to the front of the
    // recent ones.
    void record(const TransferUpdate& update);
    // The active transfers, in the order they began, that are receiving and were updated in the last 120 s.
    QList<TransferEntry> activeEntries() const;
    // The finished and failed transfers, newest first, at most 100.
    QList<TransferEntry> recentEntries() const { return recent_; }
    // The bytes of the last 3 s divided by 3. Forgets older samples.
    double bytesPerSecond();
    // Files received completely, and bytes received, since the board was made.
    int doneCount() const { return doneCount_; }
    qint64 bytesReceived() const { return bytesReceived_; }

private:
    std::shared_ptr<TimeSource> time_;
    std::vector<std::pair<QString, TransferEntry>> active_;
    QList<TransferEntry> recent_;
    std::vector<std::pair<DateTime, qint64>> samples_;
    int doneCount_ = 0;
    qint64 bytesReceived_ = 0;
};

}  // namespace tl
