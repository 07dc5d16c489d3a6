#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>

#include <optional>

namespace tl {

// The platform's save-file dialog.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Asks where to save, proposing the file name; gives the chosen path, or none when the user cancels.
    virtual QCoro::Task<std::optional<QString>> askSavePath(const QString& suggestedName) = 0;
};

// The desktop portal's save dialog (org.freedesktop.portal.FileChooser.SaveFile) with the proposed name, no
// file-type filter, no initial folder and the default confirm button.
class PortalSaveDialog : public SaveDialog {
public:
    explicit PortalSaveDialog(QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<std::optional<QString>> askSavePath(const QString& suggestedName) override;

private:
    QDBusConnection bus_;
};

}  // namespace tl
