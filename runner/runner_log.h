#pragma once

#include <QLoggingCategory>

namespace tl {

// The host program's diagnostic output ("tl.runner"); debug lines are off unless QT_LOGGING_RULES
// turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcRunner)

}  // namespace tl
