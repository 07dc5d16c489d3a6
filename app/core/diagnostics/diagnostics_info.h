#pragma once

#include "app/core/date_time.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QString>

#include <functional>

namespace tl {

// What the application knows of itself: name, package, version and build number.
struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;

    // The running application's values, the build number taken from after a "+" in its version; throws when
    // there is no application object.
    static PackageInfo current();
};

// The operating system as the desktop describes it.
struct DeviceInfo {
    QString productName;
    QString displayVersion;
    QString buildNumber;

    // Throws when the system gives no release information.
    static DeviceInfo current();
    // The system's raw version text, used when its release information is unavailable.
    static QString rawOsVersion();
};

// The OS version text and the model of the machine.
struct DeviceDescription {
    QString osVersion;
    QString model;

    bool operator==(const DeviceDescription&) const = default;
};

// Describes the application and the machine at the top of every exported log and feedback bundle.
struct DiagnosticsInfo {
    QString appName;
    QString version;
    QString packageName;
    QString platform;
    QString osVersion;
    QString model;

    using PackageSource = std::function<PackageInfo()>;
    using DeviceSource = std::function<DeviceInfo()>;

    // Collects the info; fails when the package information fails.
    static QCoro::Task<DiagnosticsInfo> current(PackageSource package = PackageInfo::current,
                                                DeviceSource device = DeviceInfo::current);
    // The info for package values and a device description: the version gets " (build)" when there is a build number.
    static DiagnosticsInfo fromPackage(const PackageInfo& package, const DeviceDescription& device);
    // The OS version text and the model; on failure logs "device info unavailable" and gives the raw OS text
    // with the model "unknown".
    static QCoro::Task<DeviceDescription> deviceDescription(DeviceSource device = DeviceInfo::current);

    // The ten header lines joined with LF, without a final LF.
    static QString header(const DiagnosticsInfo& info, const DateTime& time, const QLocale& locale = QLocale::system());
    // The suggested file name of an export: BrindelGlimmerhold-<platform>-<yyyyMMdd-HHmmss>.log in local time.
    static QString logFileName(const DiagnosticsInfo& info, const DateTime& time);

    QString toString() const;
    bool operator==(const DiagnosticsInfo&) const = default;
};

// The locale as a language tag with its subtags joined by "-".
QString languageTag(const QLocale& locale);
// The name of a time's zone ("UTC" for UTC values) and its offset as [-]H:MM:SS.ffffff.
QString timeZoneText(const DateTime& time);

}  // namespace tl
