#pragma once

#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/database/app_database.h"
#include "app/l10n/locale.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// The application's theme: follow the system, or always light or dark. Stored by name.
enum class ThemeChoice { system, light, dark };
// The interface language: follow the system, or one of the nine languages. Stored by name.
enum class LanguageChoice { system, zh, zhHant, en, de, fr, ja, ko, vi, th };

QString name(ThemeChoice choice);
QString name(LanguageChoice choice);
// The value whose name is exactly `text` (case matters); `system` for any other text or none.
ThemeChoice parseThemeChoice(const std::optional<QString>& text);
LanguageChoice parseLanguageChoice(const std::optional<QString>& text);
// The locale the language fixes; none for `system`, which follows the system's languages.
std::optional<Locale> locale(LanguageChoice choice);
// The language's own name ("Deutsch", "繁體中文"); empty for `system`, whose label comes from the catalogue.
QString label(LanguageChoice choice);

// The two preferences of the application itself, kept in the application database's settings "theme" and
// "language". Shared under the key "app-preferences".
class AppPreferences : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(QString theme READ themeName NOTIFY themeChanged)
    Q_PROPERTY(QString language READ languageName NOTIFY languageChanged)

public:
    explicit AppPreferences(std::shared_ptr<AppDatabase> database);

    ThemeChoice theme() const { return theme_; }
    LanguageChoice language() const { return language_; }
    QString themeName() const { return name(theme_); }
    QString languageName() const { return name(language_); }

    // Reads both settings once: the first call starts the load, every later call gives the same future.
    // A failed load leaves both at `system` and the future failed.
    QFuture<void> load();
    // Waits for the load, takes the choice at once, then stores it. Fails without storing when the load
    // failed; a failed store keeps the choice for this run.
    QCoro::Task<void> setTheme(ThemeChoice theme);
    QCoro::Task<void> setLanguage(LanguageChoice language);

Q_SIGNALS:
    void themeChanged();
    void languageChanged();

private:
    QCoro::Task<void> choose(std::function<void(AppPreferences&)> apply, QString key, QString value);

    std::shared_ptr<AppDatabase> database_;
    ThemeChoice theme_ = ThemeChoice::system;
    LanguageChoice language_ = LanguageChoice::system;
    std::optional<QFuture<void>> loadFuture_;
};

}  // namespace tl
