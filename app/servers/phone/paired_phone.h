#pragma once

#include "app/core/date_time.h"
#include "app/database/app_tables.h"

#include <QString>

#include <optional>

namespace tl {

// A phone that paired with this computer.
struct PairedPhone {
    // The phone's own device id, as sent when pairing.
    QString deviceId;
    // The device name the phone reported, at pairing or later.
    QString name;
    QString model;
    // SHA-256 of the phone's device token, 64 lower-case hex digits; the token itself is never kept.
    QString tokenHash;
    DateTime pairedAt;
    // The phone's last GET /v1/me.
    std::optional<DateTime> lastSeenAt;
    // The name the user gave the phone on this computer; never empty when set.
    std::optional<QString> alias;

    static PairedPhone fromRow(const PairedDevice& row);
    // How logs and answers name the phone: its alias, else its name.
    QString displayName() const { return alias ? *alias : name; }
    QString toString() const;
    bool operator==(const PairedPhone&) const = default;
};

}  // namespace tl
