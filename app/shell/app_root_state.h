#pragma once

#include "app/shell/app_preferences.h"
#include "app/shell/app_router.h"
#include "app/shell/app_services.h"
#include "app/shell/screen_state.h"
#include "app/shell/window_manager.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace tl {

class ColorSchemePortal;

// What the root view works with; start-up fills it before the root view is made.
struct AppRootEnvironment {
    WindowManager* window = nullptr;
    ColorSchemePortal* colorScheme = nullptr;
    AppRouter* router = nullptr;
    std::vector<ServiceStart> serviceStarts;
};

// The colours of the application's palette roles.
QVariantMap paletteColors(FrameBrightness brightness);

// The state of the root view: starts the shared services when it is set up, and keeps the theme, the
// window's title and the window's frame in step with the preferences.
class AppRootState : public tl::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY colorsChanged)
    Q_PROPERTY(tl::AppRouter* router READ router CONSTANT)
    Q_PROPERTY(bool lockLoading READ lockLoading NOTIFY lockLoadingChanged)

public:
    explicit AppRootState(QQuickItem* parent = nullptr);

    static void setEnvironment(AppRootEnvironment environment);

    bool dark() const { return brightness_ == FrameBrightness::dark; }
    const QString& title() const { return title_; }
    QVariantMap colors() const { return paletteColors(brightness_); }
    AppRouter* router() const;
    // Whether the app lock has still to read its record: a plain cover hides the routed content meanwhile.
    bool lockLoading() const { return lockLoading_; }
    // The user's input on the routed content: the idle clocks of the app lock and the private space start again.
    Q_INVOKABLE void noteUserActivity();

Q_SIGNALS:
    void darkChanged();
    void titleChanged();
    void colorsChanged();
    void lockLoadingChanged();

protected:
    void setUp() override;
    void requestRebuild() override;

private:
    // Works out the title and the brightness, and sends each to the window when it changed.
    void build();

    FrameBrightness brightness_ = FrameBrightness::light;
    bool lockLoading_ = true;
    QString title_;
    std::optional<FrameBrightness> lastBrightnessSent_;
    std::optional<QString> lastTitleSent_;
};

}  // namespace tl
