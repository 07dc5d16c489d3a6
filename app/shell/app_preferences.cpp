/*
 * Keeps the theme and the language in memory and, as text, in the database's settings. One load
 * reads both, and its future is shared by every caller. A setter waits for that load, changes the
 * value in memory, then writes it, so the load can never overwrite a newer choice. The same name
 * tables serve writing and parsing, so a stored text finds its way back to its choice.
 */
#include "app/shell/app_preferences.h"

#include "app/database/enum_names.h"
#include "app/database/store/app_settings.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QPromise>

namespace tl {

// These texts are what the database holds: after renaming one, a setting stored under the old text
// reads as `system`.
template <>
struct EnumNames<ThemeChoice> {
    static constexpr const char* type = "ThemeChoice";
    static constexpr std::array<EnumName<ThemeChoice>, 3> names{{
        {ThemeChoice::system, "system"},
        {ThemeChoice::light, "light"},
        {ThemeChoice::dark, "dark"},
    }};
};

template <>
struct EnumNames<LanguageChoice> {
    static constexpr const char* type = "LanguageChoice";
    // Apart from `system` and `zhHant`, these names also serve as language codes in locale().
    static constexpr std::array<EnumName<LanguageChoice>, 10> names{{
        {LanguageChoice::system, "system"},
        {LanguageChoice::zh, "zh"},
        {LanguageChoice::zhHant, "zhHant"},
        {LanguageChoice::en, "en"},
        {LanguageChoice::de, "de"},
        {LanguageChoice::fr, "fr"},
        {LanguageChoice::ja, "ja"},
        {LanguageChoice::ko, "ko"},
        {LanguageChoice::vi, "vi"},
        {LanguageChoice::th, "th"},
    }};
};

namespace {

const QString kThemeKey = QStringLiteral("theme");
const QString kLanguageKey = QStringLiteral("language");

template <typename Enum>
Enum parseOrSystem(const std::optional<QString>& text) {
    if (!text) return Enum::system;
    // An unknown text ends like a missing setting, so it does not make the load fail.
    return enumFromStoredName<Enum>(*text).value_or(Enum::system);
}

}  // namespace

QString name(ThemeChoice choice) { return enumName(choice); }

QString name(LanguageChoice choice) { return enumName(choice); }

ThemeChoice parseThemeChoice(const std::optional<QString>& text) { return parseOrSystem<ThemeChoice>(text); }

LanguageChoice parseLanguageChoice(const std::optional<QString>& text) { return parseOrSystem<LanguageChoice>(text); }

std::optional<Locale> locale(LanguageChoice choice) {
    switch (choice) {
        case LanguageChoice::system:
            return std::nullopt;
        case LanguageChoice::zhHant:
            return Locale{QStringLiteral("zh"), QStringLiteral("Hant"), {}};
        // The stored name is the language code here: `de` gives a locale with language "de" and no
        // script. A choice whose name is not a bare language code needs its own case, as `zhHant`
        // has.
        default:
            return Locale{name(choice), {}, {}};
    }
}

QString label(LanguageChoice choice) {
    switch (choice) {
        case LanguageChoice::system:
            return {};
        case LanguageChoice::zh:
            return QStringLiteral("简体中文");
        case LanguageChoice::zhHant:
            return QStringLiteral("繁體中文");
        case LanguageChoice::en:
            return QStringLiteral("English");
        case LanguageChoice::de:
            return QStringLiteral("Deutsch");
        case LanguageChoice::fr:
            return QStringLiteral("Français");
        case LanguageChoice::ja:
            return QStringLiteral("日本語");
        case LanguageChoice::ko:
            return QStringLiteral("한국어");
        case LanguageChoice::vi:
            return QStringLiteral("Tiếng Việt");
        case LanguageChoice::th:
            return QStringLiteral("ไทย");
    }
    return {};
}

AppPreferences::AppPreferences(std::shared_ptr<AppDatabase> database) : database_(std::move(database)) {}

QFuture<void> AppPreferences::load() {
    // The future stays set after a failure too, so a later call gives the same failed future and
    // does not read again.
    if (loadFuture_) return *loadFuture_;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Set before the coroutine starts, so that a call made while the reads are pending joins this
    // load.
    loadFuture_ = promise->future();
    // Everything comes in as parameters, which the coroutine's frame keeps; captures would go with
    // the temporary lambda at the first suspension. The weak pointer is there because the reads
    // may outlast the preferences.
    [](QPointer<AppPreferences> self, std::shared_ptr<AppDatabase> database,
       std::shared_ptr<QPromise<void>> loading) -> QCoro::Task<void> {
        try {
            const std::optional<QString> theme = co_await readSetting(*database, kThemeKey);
            // Both reads end before either value is applied, so a failure of the second does not
            // leave only the theme loaded.
            const std::optional<QString> language = co_await readSetting(*database, kLanguageKey);
            if (self && !self->isDisposed()) {
                self->updateProperty(self->theme_, parseThemeChoice(theme), &AppPreferences::themeChanged);
                self->updateProperty(self->language_, parseLanguageChoice(language), &AppPreferences::languageChanged);
                self->notifyListeners();
            }
        } catch (...) {
            loading->setException(std::current_exception());
        }
        // Reached after success and failure alike; without it, whoever awaits the future would
        // wait forever.
        loading->finish();
    }(QPointer<AppPreferences>(this), database_, promise);
    return *loadFuture_;
}

QCoro::Task<void> AppPreferences::setTheme(ThemeChoice theme) {
    return choose(
        [theme](AppPreferences& self) { self.updateProperty(self.theme_, theme, &AppPreferences::themeChanged); },
        kThemeKey, name(theme));
}

QCoro::Task<void> AppPreferences::setLanguage(LanguageChoice language) {
    return choose(
        [language](AppPreferences& self) {
            self.updateProperty(self.language_, language, &AppPreferences::languageChanged);
        },
        kLanguageKey, name(language));
}

QCoro::Task<void> AppPreferences::choose(std::function<void(AppPreferences&)> apply, QString key, QString value) {
    // The database is held by the task, so that the write still runs when the preferences go meanwhile.
    QPointer<AppPreferences> self(this);
    std::shared_ptr<AppDatabase> database = database_;
    // With "light" stored and dark chosen during the load, the load sets light first and dark then
    // replaces it. A failed load throws here, before anything is applied or written.
    co_await load();
    // Checked only after the wait, during which the preferences may have gone; the write below
    // goes ahead either way.
    if (self && !self->isDisposed()) {
        apply(*self);
        self->notifyListeners();
    }
    co_await writeSetting(*database, std::move(key), std::move(value));
}

}  // namespace tl
