// The theme and language preferences in the application database.
#include "app/shell/app_preferences.h"
#include "app/database/store/app_settings.h"
#include "tests/support/tallied_qml.h"
#include "tests/support/run_task.h"

#include <QCoro/QCoroFuture>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

namespace tl {
namespace {

using namespace Qt::StringLiterals;
using test::runTask;

// One database lasts for the whole test while preferences objects come and go over it, so a second
// object shows what was really stored and not just kept in memory.
class AppPreferencesTest : public ::testing::Test {
protected:
    // The failed-load test has already closed the database by the time this runs, so closing must
    // tolerate being repeated.
    ~AppPreferencesTest() override { runTask(database->close()); }

    // Preferences over the same database, as the next start of the program makes them.
    std::unique_ptr<AppPreferences> nextStart() {
        auto preferences = std::make_unique<AppPreferences>(database);
        // The load gives a QFuture, so a small coroutine awaits it to make a task for runTask. The
        // future is passed as a parameter and so lives in the coroutine itself. A failed load
        // throws again out of the await.
        runTask([](QFuture<void> loading) -> QCoro::Task<void> { co_await loading; }(preferences->load()));
        return preferences;
    }
    // Writes the row directly, past AppPreferences, so a test can store text that no choice would
    // produce, such as "Deutsch".
    void store(const QString& key, const QString& value) { runTask(writeSetting(*database, key, value)); }

    std::shared_ptr<AppDatabase> database = AppDatabase::create();
};

TEST_F(AppPreferencesTest, StoredNamesAreReadExactlyAndAnythingElseIsSystem) {
    // Each text goes through both parsers, so a valid theme name must also come out as `system`
    // for the language, and the other way round. Case and punctuation count: "Dark" and "zh_Hant"
    // are not names.
    const struct {
        std::optional<QString> stored;
        ThemeChoice theme;
        LanguageChoice language;
    } cases[] = {
        {std::nullopt, ThemeChoice::system, LanguageChoice::system},
        {u"dark"_s, ThemeChoice::dark, LanguageChoice::system},
        {u"Dark"_s, ThemeChoice::system, LanguageChoice::system},
        {u"zhHant"_s, ThemeChoice::system, LanguageChoice::zhHant},
        {u"zh_Hant"_s, ThemeChoice::system, LanguageChoice::system},
        {u"Deutsch"_s, ThemeChoice::system, LanguageChoice::system},
        {u"th"_s, ThemeChoice::system, LanguageChoice::th},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.stored.value_or(u"<none>"_s).toStdString());
        EXPECT_EQ(parseThemeChoice(entry.stored), entry.theme);
        EXPECT_EQ(parseLanguageChoice(entry.stored), entry.language);
    }
    EXPECT_EQ(label(LanguageChoice::zhHant), u"繁體中文"_s);
    EXPECT_EQ(label(LanguageChoice::vi), u"Tiếng Việt"_s);
}

TEST_F(AppPreferencesTest, ChoicesPersistAndApplyAtTheNextStart) {
    store(u"theme"_s, u"light"_s);
    store(u"language"_s, u"Deutsch"_s);
    AppPreferences preferences(database);
    int notifications = 0;
    preferences.addListener([&notifications] { ++notifications; });
    // Both loads share one read, which notifies once.
    QFuture<void> first = preferences.load();
    preferences.load();
    runTask([](QFuture<void> loading) -> QCoro::Task<void> { co_await loading; }(first));
    EXPECT_EQ(preferences.theme(), ThemeChoice::light);
    // The stored "Deutsch" is not a language name, so it falls back without failing the load or
    // affecting the theme read beside it.
    EXPECT_EQ(preferences.language(), LanguageChoice::system);
    EXPECT_EQ(notifications, 1);

    runTask(preferences.setTheme(ThemeChoice::dark));
    runTask(preferences.setLanguage(LanguageChoice::ja));
    // One notification from the shared load, one from the theme and one from the language.
    EXPECT_EQ(notifications, 3);
    const auto restarted = nextStart();
    EXPECT_EQ(restarted->theme(), ThemeChoice::dark);
    EXPECT_EQ(restarted->language(), LanguageChoice::ja);
    EXPECT_EQ(restarted->themeName(), u"dark"_s);
}

TEST_F(AppPreferencesTest, AChoiceMadeBeforeTheLoadFinishedIsNotOverwrittenByIt) {
    store(u"theme"_s, u"light"_s);
    AppPreferences preferences(database);
    // Not loaded yet: the change waits for the load and then wins over the stored value.
    runTask(preferences.setTheme(ThemeChoice::dark));
    EXPECT_EQ(preferences.theme(), ThemeChoice::dark);
    // A fresh object reads the database again, which proves that the choice also replaced the
    // stored "light" and did not win in memory alone.
    EXPECT_EQ(nextStart()->theme(), ThemeChoice::dark);
}

TEST_F(AppPreferencesTest, AFailedLoadKeepsSystemAndRefusesChanges) {
    runTask(database->close());
    AppPreferences preferences(database);
    // The database is closed, so the read fails and the error reaches whoever awaits the load.
    EXPECT_ANY_THROW(runTask([](QFuture<void> loading) -> QCoro::Task<void> { co_await loading; }(preferences.load())));
    EXPECT_EQ(preferences.theme(), ThemeChoice::system);
    EXPECT_EQ(preferences.language(), LanguageChoice::system);
    EXPECT_ANY_THROW(runTask(preferences.setLanguage(LanguageChoice::fr)));
    // The refused change must not show in memory either, or the program would display a language
    // that the next start does not have.
    EXPECT_EQ(preferences.language(), LanguageChoice::system);
}

// QML that shows both preferences evaluates again the bindings of the one that changed, and no other.
TEST_F(AppPreferencesTest, AChoiceReEvaluatesOnlyTheBindingsOfItsPreference) {
    // Declared before the engine and the view, and so destroyed after them: the bindings never
    // outlive the object they read.
    const std::unique_ptr<AppPreferences> preferences = nextStart();
    test::BindingTally tally;
    QQmlEngine engine;
    const std::unique_ptr<QObject> view =
        test::createTallied(engine, R"(
        import QtQml
        QtObject {
            required property var preferences
            required property var tally
            property string theme: tally.note("theme", preferences.theme)
            property string language: tally.note("language", preferences.language)
        }
    )", u"preferences"_s, preferences.get(), tally);
    ASSERT_NE(view, nullptr);
    // Drops the counts from the first evaluation of both bindings, so that the later takes see
    // only what a change caused.
    tally.take();

    runTask(preferences->setTheme(ThemeChoice::dark));
    // Compares the whole map, so a needless evaluation of the language binding would fail here as
    // well as a missing or doubled one of the theme.
    EXPECT_EQ(tally.take(), (QMap<QString, int>{{u"theme"_s, 1}}));
    EXPECT_EQ(view->property("theme").toString(), u"dark"_s);
    runTask(preferences->setLanguage(LanguageChoice::ko));
    EXPECT_EQ(tally.take(), (QMap<QString, int>{{u"language"_s, 1}}));
    runTask(preferences->setLanguage(LanguageChoice::ko));  // the same choice again changes nothing
    EXPECT_TRUE(tally.take().isEmpty());
}

}  // namespace
}  // namespace tl
