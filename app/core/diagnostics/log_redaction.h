#pragma once

#include "app/core/diagnostics/ecma_pattern.h"
#include "app/core/log_record.h"

#include <QString>

#include <vector>

namespace tl {

// The ordered rules that take bearer tokens, JWT-like tokens, URLs with queries and secret-looking
// key/value pairs out of a text.
const std::vector<ReplacementRule>& redactionRules();

// The text after all redaction rules.
QString redactLogText(const QString& text);

// True when a data key names a secret (token, secret, password, cookie, link and the like) in any letter case.
bool isSensitiveKey(const QString& key);

// A copy of the record with its message and data values redacted; time, level, component and keys are kept.
LogRecord redactedRecord(const LogRecord& record);

}  // namespace tl
