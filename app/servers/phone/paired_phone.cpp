/*
 * Converts a table row into a phone value and writes such a value out as text.
 */
#include "app/servers/phone/paired_phone.h"

namespace tl {

PairedPhone PairedPhone::fromRow(const PairedDevice& row) {
    // Values go in by position: two swapped strings would still compile and land in the wrong
    // fields.
    return PairedPhone{row.deviceId, row.name, row.model, row.tokenHash, row.pairedAt, row.lastSeenAt, row.alias};
}

QString PairedPhone::toString() const {
    return QStringLiteral("PairedPhone(deviceId: %1, name: %2, model: %3, tokenHash: %4, pairedAt: %5, "
                          "lastSeenAt: %6, alias: %7)")
        .arg(deviceId, name, model, tokenHash, pairedAt.toIso8601(),
             lastSeenAt ? lastSeenAt->toIso8601() : QStringLiteral("null"), alias ? *alias : QStringLiteral("null"));
}

}  // namespace tl
