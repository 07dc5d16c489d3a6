#pragma once

// Readable texts in the messages of failed expectations. Every test file of this program includes it, so
// that all of them print texts the same way.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
