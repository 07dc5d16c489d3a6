#pragma once

#include <QString>

#include <optional>

namespace tl {

// The computer's name as the system reports it (its host name), read once per run. Throws std::runtime_error
// when the system has none.
QString readComputerName();

// The installed program's version, as the host program reports it; none when it is not known.
std::optional<QString> readAppVersion();

}  // namespace tl
