#pragma once

#include <QLoggingCategory>

namespace tl {

// The engine's diagnostic output ("tl.engine"); debug lines are off unless QT_LOGGING_RULES turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

}  // namespace tl
