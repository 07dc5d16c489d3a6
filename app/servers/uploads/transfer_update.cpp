/*
 * Puts a transfer's progress event into one line of text for the log, with "null" standing for a
 * path that is not set.
 */
#include "app/servers/uploads/transfer_update.h"

namespace tl {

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
    // The one arg() call fills all markers in a single pass, so a file name containing "%1" stays
    // as it is.
    return QStringLiteral("TransferUpdate(id: %1, deviceName: %2, fileName: %3, received: %4, total: %5, state: %6, "
                          "path: %7)")
        .arg(id, deviceName, fileName, QString::number(received), QString::number(total),
             QStringLiteral("TransferState.") + name(state), path.value_or(QStringLiteral("null")));
}

}  // namespace tl
