/*
 * Checks the description of app and system that goes into diagnostics, first the text made from
 * given values and then the sources those values come from. The text tests set the process zone
 * wherever local time matters, because the header, the zone text and the file name depend on it.
 * The source tests change the application's global names or pass in their own functions, which
 * lets them make the device or package lookup fail on purpose.
 */
#include "app/core/diagnostics/diagnostics_info.h"

#include "tests/core/diagnostics/diagnostics_test_support.h"
#include "tests/support/temp_dir.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

const DiagnosticsInfo kInfo{QStringLiteral("Brindel Glimmerhold"), QStringLiteral("1.2.0 (5)"),
                            QStringLiteral("tavo.glimmerhold"),    QStringLiteral("windows"),
                            QStringLiteral("debian 12 (6.1.0)"),   QStringLiteral("Windows")};

TEST(DiagnosticsInfoText, HeaderHasTheTenLinesInOrder) {
    test::ScopedTimeZone zone("EET-2");
    const DateTime time = DateTime::fromLocal(2026, 12, 16, 4, 39, 9, 123456);
    // The locale is written with a hyphen although QLocale takes an underscore, and the text ends
    // without a line break.
    EXPECT_EQ(DiagnosticsInfo::header(kInfo, time, QLocale(QStringLiteral("de_DE"))),
              QStringLiteral("Brindel Glimmerhold diagnostics\n"
                             "generated_at=2026-12-16T04:39:09.123456\n"
                             "app=Brindel Glimmerhold\n"
                             "version=1.2.0 (5)\n"
                             "package=tavo.glimmerhold\n"
                             "platform=windows\n"
                             "os_version=debian 12 (6.1.0)\n"
                             "model=Windows\n"
                             "locale=de-DE\n"
                             "time_zone=EET 2:00:00.000000"));
    // A UTC time names its zone UTC; the generated time is still local.
    const QString utc = DiagnosticsInfo::header(kInfo, time.toUtc(), QLocale(QStringLiteral("en_US")));
    // The time handed in is 02:39 UTC, yet this line shows 04:39 local time, while the zone line
    // below follows the time value itself.
    EXPECT_TRUE(utc.contains(QStringLiteral("\ngenerated_at=2026-12-16T04:39:09.123456\n")));
    EXPECT_TRUE(utc.endsWith(QStringLiteral("\nlocale=en-US\ntime_zone=UTC 0:00:00.000000")));
}

TEST(DiagnosticsInfoText, ZoneOffsetsReadAsSignedHoursMinutesSeconds) {
    struct Case {
        const char* zone;
        const char* text;
    };
    // Such zone texts count hours west of UTC as positive, so the sign turns round: NST5:30 lies
    // behind UTC and reads -5:30, NPT-5:45 lies ahead and reads 5:45. The minus stands once and
    // covers the minutes too.
    const Case cases[] = {{"EET-2", "EET 2:00:00.000000"},
                          {"NST5:30", "NST -5:30:00.000000"},
                          {"NPT-5:45", "NPT 5:45:00.000000"},
                          {"UTC0", "UTC 0:00:00.000000"}};
    for (const Case& c : cases) {
        // Set before fromLocal runs, because the zone decides which instant the local fields mean.
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(timeZoneText(DateTime::fromLocal(2024, 7, 1, 12)), QString::fromLatin1(c.text)) << c.zone;
    }
}

TEST(DiagnosticsInfoText, SuggestedFileNameUsesThePlainYearAndLocalTime) {
    test::ScopedTimeZone zone("CET-1");
    // One hour ahead of UTC the time is already 00:59:58 on 1 January, so the name carries 2027.
    // The blank in the app name is dropped.
    EXPECT_EQ(DiagnosticsInfo::logFileName(kInfo, DateTime::fromUtc(2026, 12, 31, 23, 59, 58)),
              QStringLiteral("BrindelGlimmerhold-windows-20270101-005958.log"));
    // The year is not padded to four digits, while month and day keep two: 987, 01 and 02 give
    // 9870102.
    EXPECT_EQ(DiagnosticsInfo::logFileName(kInfo, DateTime::fromLocal(987, 1, 2, 3, 4, 5)),
              QStringLiteral("BrindelGlimmerhold-windows-9870102-030405.log"));
}

TEST(DiagnosticsInfoText, VersionCarriesTheBuildNumberOnlyWhenThereIsOne) {
    const DeviceDescription device{QStringLiteral("os"), QStringLiteral("Windows")};
    const PackageInfo package{QStringLiteral("App"), QStringLiteral("pkg"), QStringLiteral("1.2.0"),
                              QStringLiteral("5")};
    // The platform text windows is in neither input; fromPackage supplies it.
    EXPECT_EQ(DiagnosticsInfo::fromPackage(package, device),
              (DiagnosticsInfo{QStringLiteral("App"), QStringLiteral("1.2.0 (5)"), QStringLiteral("pkg"),
                               QStringLiteral("windows"), QStringLiteral("os"), QStringLiteral("Windows")}));
    PackageInfo noBuild = package;
    // Without a build number the brackets must go as well, not stay empty.
    noBuild.buildNumber.clear();
    EXPECT_EQ(DiagnosticsInfo::fromPackage(noBuild, device).version, QStringLiteral("1.2.0"));
}

TEST(DiagnosticsInfoSources, PackageInformationSplitsTheBuildNumberFromTheVersion) {
    // Both values belong to the whole process and are put back at the end. The loop uses EXPECT
    // and not ASSERT, since an early return would skip that and leave the test's names to later
    // tests.
    const QString savedVersion = QCoreApplication::applicationVersion();
    const QString savedName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Brindel Glimmerhold"));
    struct Case {
        const char* version;
        const char* plain;
        const char* build;
    };
    // The plus sign divides the two parts; without one, the whole text is the version and the
    // build number is empty.
    for (const Case& c : {Case{"1.2.0+10", "1.2.0", "10"}, Case{"2.0", "2.0", ""}, Case{"", "", ""}}) {
        QCoreApplication::setApplicationVersion(QString::fromLatin1(c.version));
        const PackageInfo package = PackageInfo::current();
        EXPECT_EQ(package.version, QString::fromLatin1(c.plain)) << c.version;
        EXPECT_EQ(package.buildNumber, QString::fromLatin1(c.build)) << c.version;
        EXPECT_EQ(package.appName, QStringLiteral("Brindel Glimmerhold"));
        // The package name comes from the application name, not from the display name set above.
        EXPECT_EQ(package.packageName, QCoreApplication::applicationName());
    }
    QCoreApplication::setApplicationVersion(savedVersion);
    QGuiApplication::setApplicationDisplayName(savedName);
}

TEST(DiagnosticsInfoSources, DeviceFailureFallsBackToTheRawSystemText) {
    const PackageInfo package{QStringLiteral("App"), QStringLiteral("pkg"), QStringLiteral("1.2.0"),
                              QStringLiteral("10")};
    // Holds its own copy of the package, so the function can be handed to both calls below.
    const auto packageSource = [package] { return package; };

    const DiagnosticsInfo known = test::runTask(DiagnosticsInfo::current(packageSource, [] {
        return DeviceInfo{QStringLiteral("debian"), QStringLiteral("12"), QStringLiteral("6.1.0-18-amd64")};
    }));
    // The system text joins name and version and puts the kernel in brackets.
    EXPECT_EQ(known, (DiagnosticsInfo{QStringLiteral("App"), QStringLiteral("1.2.0 (10)"), QStringLiteral("pkg"),
                                      QStringLiteral("windows"), QStringLiteral("debian 12 (6.1.0-18-amd64)"),
                                      QStringLiteral("Windows")}));

    // The return type has to be spelled out, since a lambda that only throws would otherwise
    // return void.
    const DiagnosticsInfo fallback = test::runTask(
        DiagnosticsInfo::current(packageSource, []() -> DeviceInfo { throw std::runtime_error("no os-release"); }));
    // A failing device source does not fail the call: the raw system text and an unknown model
    // take its place, and the cause goes to the log.
    EXPECT_EQ(fallback.osVersion, DeviceInfo::rawOsVersion());
    EXPECT_EQ(fallback.model, QStringLiteral("unknown"));
    const QList<LogRecord> warnings = test::loggedWithMessage(QStringLiteral("device info unavailable"));
    // The successful call before it must not have logged this warning, or there would be two.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].component, QStringLiteral("log"));
    EXPECT_EQ(warnings[0].level, LogLevel::warning);
    EXPECT_EQ(test::dataEntry(warnings[0], QStringLiteral("error")), QStringLiteral("no os-release"));

    // The package source has no fallback, so its exception passes through the task to the caller.
    EXPECT_THROW(
        test::runTask(DiagnosticsInfo::current([]() -> PackageInfo { throw std::runtime_error("no package"); })),
        std::runtime_error);
}

}  // namespace
}  // namespace tl
