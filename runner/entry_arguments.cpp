/*
 * Decodes each argument with a fresh decoder, so an error in one cannot affect the next. A leading
 * byte order mark is kept as a character.
 */
#include "runner/entry_arguments.h"

#include <QStringDecoder>

namespace tl {

QStringList collectEntryArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int index = 1; index < argc; ++index) {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        QString text = decoder(QByteArrayView(argv[index]));
        arguments.append(decoder.hasError() ? QString() : text);
    }
    return arguments;
}

}  // namespace tl
