/*
 * Asks the portal for a save location through askFileChooser and turns the first URI of the answer
 * into a local path.
 */
#include "app/platform/save_dialog.h"

#include "app/platform/portal_request.h"

#include <QUrl>
#include <QVariantMap>

#include <stdexcept>

namespace tl {

PortalSaveDialog::PortalSaveDialog(QDBusConnection bus) : bus_(std::move(bus)) {}

QCoro::Task<std::optional<QString>> PortalSaveDialog::askSavePath(const QString& suggestedName) {
    const QVariantMap options{{QStringLiteral("current_name"), suggestedName}};
    const auto [code, results] = co_await askFileChooser(bus_, QStringLiteral("SaveFile"), QString(), options);
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    // 0: chosen, 1: cancelled, 2: ended some other way.
    if (code != 0 || uris.isEmpty()) co_return std::nullopt;
    const QUrl chosen(uris.first());
    // Throwing keeps a remote place apart from a cancelled dialog, which gives none.
    if (!chosen.isLocalFile()) throw std::runtime_error("the save dialog chose a place that is not a local file");
    co_return chosen.toLocalFile();
}

}  // namespace tl
