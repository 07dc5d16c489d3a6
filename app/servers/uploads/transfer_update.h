#pragma once

#include <QString>

#include <optional>

namespace tl {

// The state of one incoming transfer; logged by name.
enum class TransferState { receiving, done, failed };
QString name(TransferState state);

// One progress event of an incoming file.
struct TransferUpdate {
    QString id;
    QString deviceName;
    QString fileName;
    qint64 received = 0;
    qint64 total = 0;
    TransferState state = TransferState::receiving;
    std::optional<QString> path;

    QString toString() const;
    bool operator==(const TransferUpdate&) const = default;
};

}  // namespace tl
