#pragma once

#include "app/core/diagnostics/crash_event.h"
#include "app/core/diagnostics/ecma_pattern.h"

#include <QRegularExpression>
#include <QString>

#include <optional>
#include <vector>

namespace tl {

// Map keys whose values are replaced whole: token, code, key, secret, password, fingerprint, link, auth, cert,
// cookie anywhere in the key, in either letter case.
const QRegularExpression& crashKeyPattern();

// The ten rules that take bearer tokens, URLs with queries, user paths, e-mail and IP addresses, fingerprints,
// long hex strings and token-like runs out of a text, in the order they are applied.
const std::vector<ReplacementRule>& crashValuePatterns();

// Header lines that the runtime writes at the top of a native crash dump and that would otherwise be read as
// stack frames of their own.
const QRegularExpression& nativeHeaderPattern();

// The text after the ten rules.
QString scrubCrashText(const QString& text);
// Texts are scrubbed, maps and lists are scrubbed at every depth (values of secret-looking keys become
// "<redacted>"), anything else stays.
Json scrubCrashValue(const Json& value);
// None when there is no breadcrumb or when it is about HTTP or the network; otherwise the breadcrumb with its
// message and data scrubbed.
std::optional<CrashBreadcrumb> scrubCrashBreadcrumb(std::optional<CrashBreadcrumb> breadcrumb);
// The event without user, server name, request and device name, with its extra map, tags, breadcrumbs,
// exception values and frame paths scrubbed and native dump header frames removed. Never drops the event.
CrashEvent scrubCrashEvent(CrashEvent event);

}  // namespace tl
