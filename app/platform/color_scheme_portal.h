#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

namespace tl {

// What the desktop prefers its windows to look like.
enum class ColorScheme { light, dark };

// The desktop's light or dark preference, read from the desktop portal's colour scheme and followed as it
// changes. None while the portal has not answered, has no preference or is absent.
class ColorSchemePortal : public QObject {
    Q_OBJECT

public:
    // Starts reading from the session bus; without a session bus it stays none.
    explicit ColorSchemePortal(QObject* parent = nullptr);
    const std::optional<ColorScheme>& scheme() const { return scheme_; }

    // The scheme of the portal's "color-scheme" value: 1 prefers dark, 2 prefers light, anything else
    // (0: no preference) none.
    static std::optional<ColorScheme> schemeOf(const QVariant& colorScheme);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void apply(const QVariant& colorScheme);

    std::optional<ColorScheme> scheme_;
};

}  // namespace tl
