/*
 * Collects what identifies the application and its system, and turns it into the header and file
 * name for exported logs. DiagnosticsInfo::current reads the package values first, then the device
 * description, and fromPackage joins both into one plain value that header, logFileName and
 * toString only read. The two sources are passed in as functions and fail differently: a package
 * failure reaches the caller, while a std::exception from the device source leads to a fallback
 * description.
 */
#include "app/core/diagnostics/diagnostics_info.h"

#include "app/core/app_log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <QSysInfo>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace tl {
namespace {

// The platform and model texts stay "windows"/"Windows" on every system: exported log file names and the
// diagnostics sent with feedback carry them, and what reads those knows no other platform value.
const QString kPlatform = QStringLiteral("windows");
const QString kModel = QStringLiteral("Windows");
const QString kUnknownModel = QStringLiteral("unknown");

// QSysInfo answers "unknown" for what it cannot determine, so that text counts as missing just
// like an empty one.
bool isKnown(const QString& value) { return !value.isEmpty() && value != QLatin1String("unknown"); }

// The abbreviation of the local zone at an instant, as the C library gives it.
QString localZoneName(const DateTime& time) {
    // Rounds down to whole seconds before the epoch too, where plain division would round toward
    // zero: -1 microsecond gives 0 / 1000000 - 1 = -1, and -1000000 also gives -1.
    const std::time_t seconds = std::time_t(time.micros >= 0 ? time.micros / 1000000 : (time.micros + 1) / 1000000 - 1);
    std::tm tm{};
    // localtime_r need not read the zone settings itself, so tzset does it first.
    tzset();
    localtime_r(&seconds, &tm);
    return tm.tm_zone ? QString::fromLocal8Bit(tm.tm_zone) : QString();
}

}  // namespace

PackageInfo PackageInfo::current() {
    if (!QCoreApplication::instance())
        throw std::runtime_error("package information unavailable: no application object");
    PackageInfo info;
    // Without a GUI application object the cast gives null, and the plain application name serves
    // for both names.
    const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    info.appName = gui ? QGuiApplication::applicationDisplayName() : QCoreApplication::applicationName();
    info.packageName = gui ? QGuiApplication::desktopFileName() : QString();
    if (info.packageName.isEmpty()) info.packageName = QCoreApplication::applicationName();
    // The application's version carries the build number after a "+", as in 1.2.0+10.
    const QString version = QCoreApplication::applicationVersion();
    // The first "+" splits the text: 1.2.0+10 gives 1.2.0 and 10. Without one the whole text is
    // the version and the build number stays empty, which fromPackage then leaves out.
    const qsizetype plus = version.indexOf(QLatin1Char('+'));
    info.version = plus < 0 ? version : version.left(plus);
    info.buildNumber = plus < 0 ? QString() : version.mid(plus + 1);
    return info;
}

DeviceInfo DeviceInfo::current() {
    DeviceInfo info{QSysInfo::productType(), QSysInfo::productVersion(), QSysInfo::kernelVersion()};
    // The description text needs all three parts; throwing here is what makes deviceDescription
    // use its fallback.
    if (!isKnown(info.productName) || !isKnown(info.displayVersion) || info.buildNumber.isEmpty())
        throw std::runtime_error("the system gives no release information");
    return info;
}

QString DeviceInfo::rawOsVersion() { return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion(); }

QCoro::Task<DiagnosticsInfo> DiagnosticsInfo::current(PackageSource package, DeviceSource device) {
    // Called outside any try block, so a throwing package source fails the task before the device
    // source is asked.
    const PackageInfo packageInfo = package();
    const DeviceDescription description = co_await deviceDescription(std::move(device));
    co_return fromPackage(packageInfo, description);
}

DiagnosticsInfo DiagnosticsInfo::fromPackage(const PackageInfo& package, const DeviceDescription& device) {
    const QString version = package.buildNumber.isEmpty()
                                ? package.version
                                : package.version + QLatin1String(" (") + package.buildNumber + QLatin1Char(')');
    return {package.appName, version, package.packageName, kPlatform, device.osVersion, device.model};
}

QCoro::Task<DeviceDescription> DiagnosticsInfo::deviceDescription(DeviceSource device) {
    try {
        const DeviceInfo info = device();
        co_return DeviceDescription{info.productName + QLatin1Char(' ') + info.displayVersion + QLatin1String(" (") +
                                        info.buildNumber + QLatin1Char(')'),
                                    kModel};
    } catch (const std::exception& e) {
        AppLog::warning(QStringLiteral("log"), QStringLiteral("device info unavailable"), {}, errorText(e));
    }
    // Reached only after a failure; rawOsVersion needs just the kernel's type and version, without
    // the checks that made DeviceInfo::current throw.
    co_return DeviceDescription{DeviceInfo::rawOsVersion(), kUnknownModel};
}

// QLocale joins language and territory with an underscore, so en_US becomes en-US.
QString languageTag(const QLocale& locale) { return locale.name().replace(QLatin1Char('_'), QLatin1Char('-')); }

QString timeZoneText(const DateTime& time) {
    const int offset = time.utcOffsetSeconds();
    const int abs = std::abs(offset);
    const QString name = time.utc ? QStringLiteral("UTC") : localZoneName(time);
    // The sign is written apart from the absolute offset so that it appears once: -12600 seconds
    // gives -3:30:00.000000. Positive offsets get no plus sign.
    return name +
           QString::asprintf(" %s%d:%02d:%02d.000000", offset < 0 ? "-" : "", abs / 3600, abs / 60 % 60, abs % 60);
}

QString DiagnosticsInfo::header(const DiagnosticsInfo& info, const DateTime& time, const QLocale& locale) {
    return QStringList{
        QStringLiteral("Brindel Glimmerhold diagnostics"),
        QStringLiteral("generated_at=") + time.toLocal().toIso8601(),
        QStringLiteral("app=") + info.appName,
        QStringLiteral("version=") + info.version,
        QStringLiteral("package=") + info.packageName,
        QStringLiteral("platform=") + info.platform,
        QStringLiteral("os_version=") + info.osVersion,
        QStringLiteral("model=") + info.model,
        QStringLiteral("locale=") + languageTag(locale),
        QStringLiteral("time_zone=") + timeZoneText(time),
    }
        .join(QLatin1Char('\n'));
}

QString DiagnosticsInfo::logFileName(const DiagnosticsInfo& info, const DateTime& time) {
    const DateTime local = time.toLocal();
    // Zero padding keeps the parts at fixed widths, so the time 7:08:09 is written 070809.
    return QStringLiteral("BrindelGlimmerhold-") + info.platform + QLatin1Char('-') +
           QString::asprintf("%d%02d%02d-%02d%02d%02d", local.year(), local.month(), local.day(), local.hour(),
                             local.minute(), local.second()) +
           QLatin1String(".log");
}

QString DiagnosticsInfo::toString() const {
    return QStringLiteral(
               "DiagnosticsInfo(appName: %1, version: %2, packageName: %3, platform: %4, osVersion: %5, "
               "model: %6)")
        .arg(appName, version, packageName, platform, osVersion, model);
}

}  // namespace tl
