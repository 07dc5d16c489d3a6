/*
 * Keeps a live picture of incoming transfers, fed by one update at a time. An update finds or
 * creates its active entry by id, adds newly arrived bytes to the session total and the speed
 * samples, and overwrites the entry's state. A done or failed update then moves the entry to the
 * recent list, after which its id is no longer known. Listing and speed are worked out on request
 * against the injected clock.
 */
#include "app/servers/transfers/transfer_board.h"

#include <algorithm>

namespace tl {
namespace {

QString optionalText(const std::optional<QString>& text) { return text ? *text : QStringLiteral("null"); }

}  // namespace

QString name(TransferState state) {
    switch (state) {
        case TransferState::receiving:
            return QStringLiteral("receiving");
        case TransferState::done:
            return QStringLiteral("done");
        case TransferState::failed:
            return QStringLiteral("failed");
    }
    return {};
}

QString TransferUpdate::toString() const {
    return QStringLiteral("TransferUpdate(id: %1, deviceName: %2, fileName: %3, received: %4, total: %5, state: %6, "
                          "path: %7)")
        .arg(id, deviceName, fileName)
        .arg(received)
        .arg(total)
        .arg(name(state), optionalText(path));
}

std::optional<double> TransferEntry::progress() const {
    // Also keeps the division below from having a zero divisor.
    if (total < 1) return std::nullopt;
    return std::clamp(double(received) / double(total), 0.0, 1.0);
}

QString TransferEntry::toString() const {
    return QStringLiteral("TransferEntry(deviceName: %1, fileName: %2, received: %3, total: %4, state: %5, path: %6, "
                          "updatedAt: %7)")
        .arg(deviceName, fileName)
        .arg(received)
        .arg(total)
        .arg(name(state), optionalText(path), updatedAt.toIso8601());
}

TransferBoard::TransferBoard(std::shared_ptr<TimeSource> time) : time_(std::move(time)) {}

void TransferBoard::record(const TransferUpdate& update) {
    const DateTime now = time_->now();
    auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& entry) { return entry.first == update.id; });
    if (it == active_.end()) {
        // Starting at 0 received makes the whole first receiving update count as new bytes. The
        // device and file names are fixed here; later updates don't change them.
        active_.emplace_back(update.id, TransferEntry{update.deviceName, update.fileName, 0, 0,
                                                      TransferState::receiving, std::nullopt, now});
        it = std::prev(active_.end());
    }
    TransferEntry& entry = it->second;
    // Bytes are counted from receiving updates alone. Going from 100 to 250 adds 150; falling back
    // to 50 adds nothing, and then reaching 80 adds 30.
    const qint64 delta = update.state == TransferState::receiving ? update.received - entry.received : 0;
    // A resumed upload that starts again from an earlier offset adds nothing.
    if (delta > 0) {
        samples_.emplace_back(now, delta);
        bytesReceived_ += delta;
    }
    entry.received = update.state == TransferState::failed ? 0 : update.received;
    // The final size replaces the announced one. In the other states a total below 1 leaves the
    // last known total in place.
    if (update.state == TransferState::done) {
        entry.total = update.received;
    } else if (update.total >= 1) {
        entry.total = update.total;
    }
    entry.state = update.state;
    entry.path = update.path;
    entry.updatedAt = now;
    if (update.state == TransferState::receiving) return;

    // Moved out before the erase, because `entry` refers into `active_` and erasing shifts or
    // destroys what it points at.
    TransferEntry finished = std::move(entry);
    active_.erase(it);
    if (finished.state == TransferState::done) ++doneCount_;
    recent_.prepend(std::move(finished));
    // One entry is added per call, so removing one is enough to keep the limit.
    if (recent_.size() > kRecentLimit) recent_.removeLast();
}

QList<TransferEntry> TransferBoard::activeEntries() const {
    const DateTime now = time_->now();
    QList<TransferEntry> entries;
    // Quiet entries are hidden and not removed: the next receiving update lists them again in
    // their old place. At exactly 120 s an entry is already left out.
    for (const auto& [id, entry] : active_)
        if (entry.state == TransferState::receiving && now.micros - entry.updatedAt.micros < kQuietAfterMicros)
            entries.append(entry);
    return entries;
}

double TransferBoard::bytesPerSecond() {
    const qint64 cutoff = time_->now().micros - kSpeedWindowMicros;
    // A sample exactly 3 s old still counts.
    std::erase_if(samples_, [cutoff](const auto& sample) { return sample.first.micros < cutoff; });
    qint64 bytes = 0;
    for (const auto& sample : samples_) bytes += sample.second;
    // The divisor is the full window even when less time has passed: 3,000,000 bytes in a
    // transfer's first second read as 1,000,000 per second.
    return double(bytes) / 3000.0 * 1000.0;
}

}  // namespace tl
