#pragma once

#include <QStringList>

namespace tl {

// The command-line arguments after the program's name, in order, read as UTF-8. An argument that is
// not valid UTF-8 becomes an empty text, so the count never changes. Call it before Qt takes its own
// options out of argv.
QStringList collectEntryArguments(int argc, const char* const* argv);

}  // namespace tl
