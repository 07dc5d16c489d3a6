/*
 * Checks that describeApplication sets the application's names and its version, which joins two
 * build macros with a plus sign: "1.2.3" and "45" would give "1.2.3+45".
 */
#include "runner/application_identity.h"

#include <QGuiApplication>

#include <gmock/gmock.h>

namespace tl {
namespace {

TEST(ApplicationIdentityTest, reportsTheBuildsVersionWithItsBuildNumber) {
    describeApplication();
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral(TL_PROJECT_VERSION "+" TL_BUILD_NUMBER));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("tavo"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("glimmerhold"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Brindel Glimmerhold"));
}

}  // namespace
}  // namespace tl
