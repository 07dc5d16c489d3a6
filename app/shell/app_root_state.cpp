#include "app/shell/app_root_state.h"

#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/l10n/app_localizations.h"
#include "app/library_ops/app_lock_service.h"
#include "app/library_ops/private_space_service.h"
#include "app/platform/color_scheme_portal.h"

#include <QLocale>

namespace tl {
namespace {

AppRootEnvironment& environment() {
    static AppRootEnvironment current;
    return current;
}

struct PaletteRole {
    const char* role;
    QRgb light;
    QRgb dark;
};

constexpr PaletteRole kPalette[] = {
    {"background", 0xFFFCF5, 0x1A1512},  {"foreground", 0x3B2A20, 0xF3EADB},
    {"primary", 0x3B2A20, 0xE9A866},     {"primaryForeground", 0xFFFCF5, 0x3B2A20},
    {"secondary", 0xF6EEDF, 0x2E2520},   {"secondaryForeground", 0x3B2A20, 0xF3EADB},
    {"muted", 0xF8F1E4, 0x241D19},       {"mutedForeground", 0x8C6A55, 0xA8968A},
    {"destructive", 0xC8452F, 0xE06A55}, {"error", 0xC8452F, 0xE06A55},
    {"border", 0xEADFCB, 0x3A2F28},
};
// The locale of the interface: the chosen language's, else the best match of the system's languages.
Locale interfaceLocale(LanguageChoice language) {
    if (std::optional<Locale> chosen = locale(language)) return *chosen;
    QList<Locale> preferred;
    for (const QString& tag : QLocale::system().uiLanguages()) preferred.append(Locale::fromTag(tag));
    return resolveLocale(preferred, supportedAppLocales()).value_or(Locale{QStringLiteral("en"), {}, {}});
}

// The one surface colour the dark palette replaces besides the roles.
constexpr QRgb kDarkSurface = 0x241D19;

}  // namespace

QVariantMap paletteColors(FrameBrightness brightness) {
    const bool isDark = brightness == FrameBrightness::dark;
    QVariantMap colors;
    for (const PaletteRole& entry : kPalette)
        colors.insert(QLatin1String(entry.role), QColor::fromRgb(isDark ? entry.dark : entry.light));
    if (isDark) colors.insert(QStringLiteral("surface"), QColor::fromRgb(kDarkSurface));
    return colors;
}

AppRootState::AppRootState(QQuickItem* parent) : ScreenState(parent) {}

void AppRootState::setEnvironment(AppRootEnvironment current) { environment() = std::move(current); }

AppRouter* AppRootState::router() const { return environment().router; }

void AppRootState::setUp() {
    for (const ServiceStart& start : environment().serviceStarts) start(binding());
    // The app lock reads its record now, whether or not a library opens; the content is covered until then.
    QCoro::Task<void> lockLoad = binding().read(AppLockService::spec())->ensureLoaded();
    runDetached(std::move(lockLoad));
    binding().watch(appPreferencesSpec());
    if (ColorSchemePortal* scheme = environment().colorScheme)
        connect(scheme, &ColorSchemePortal::changed, this, [this] { onViewModelChanged(); });
    // The view's bindings were read before the set-up: they are told of what the first build finds.
    requestRebuild();
}

void AppRootState::noteUserActivity() {
    markUserActivity(*binding().read(AppLockService::spec()), *binding().read(PrivateSpaceService::spec()));
}

void AppRootState::requestRebuild() {
    build();
    ScreenState::requestRebuild();
}

void AppRootState::build() {
    updateProperty(lockLoading_, !binding().watch(AppLockService::spec())->isLoaded(),
                   &AppRootState::lockLoadingChanged);

    const AppPreferences* preferences = binding().watch(appPreferencesSpec());
    updateProperty(title_, lookupAppLocalizations(interfaceLocale(preferences->language()))->appTitle(),
                   &AppRootState::titleChanged);
    if (title_ != lastTitleSent_) {
        lastTitleSent_ = title_;
        if (WindowManager* window = environment().window) window->setTitle(title_);
    }

    std::optional<FrameBrightness> brightness;
    switch (preferences->theme()) {
        case ThemeChoice::light:
            brightness = FrameBrightness::light;
            break;
        case ThemeChoice::dark:
            brightness = FrameBrightness::dark;
            break;
        case ThemeChoice::system:
            if (const ColorSchemePortal* portal = environment().colorScheme; portal && portal->scheme())
                brightness = *portal->scheme() == ColorScheme::dark ? FrameBrightness::dark : FrameBrightness::light;
            break;
    }
    // Without a desktop preference the palette is light and the frame is left as the desktop draws it.
    if (updateProperty(brightness_, brightness.value_or(FrameBrightness::light), &AppRootState::darkChanged))
        markPropertyChanged(&AppRootState::colorsChanged);
    if (brightness && brightness != lastBrightnessSent_) {
        lastBrightnessSent_ = brightness;
        if (WindowManager* window = environment().window) window->setFrameBrightness(*brightness);
    }
}

}  // namespace tl
