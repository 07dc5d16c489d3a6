#pragma once

#include "app/shell/window_manager.h"

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace tl {

// The desktop's light or dark preference, read from the desktop portal's colour scheme and followed as it
// changes. None while the portal has not answered, has no preference or is absent.
class ColorSchemePortal : public QObject {
    Q_OBJECT

public:
    // Starts reading from the session bus; without a session bus it stays none.
    explicit ColorSchemePortal(QObject* parent = nullptr);
    const std::optional<FrameBrightness>& brightness() const { return brightness_; }

    // The brightness of the portal's "color-scheme" value: 1 prefers dark, 2 prefers light, anything else
    // (0: no preference) none.
    static std::optional<FrameBrightness> brightnessOf(const QVariant& colorScheme);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void apply(const QVariant& colorScheme);

    std::optional<FrameBrightness> brightness_;
};

}  // namespace tl
