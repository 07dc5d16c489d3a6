#pragma once

#include <QString>

namespace tl {

// A device, album or folder name made usable as one Windows folder name: characters that Windows refuses
// become "_", white space around it and dots and blanks at its end go, a reserved device name gets a leading
// "_", and a name left empty or beginning with a dot gives `fallback`. Never fails.
QString safeFolderName(const QString& name, const QString& fallback = QStringLiteral("Device"));

}  // namespace tl
