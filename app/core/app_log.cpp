/*
 * Turns log calls into records for the file sink, and makes the texts of errors and call stacks
 * that such calls carry. The level functions all go through log, which builds the record with
 * makeRecord on the calling thread and adds it to the one LogFileSink. A std::exception raised on
 * that path ends in reportLogUnavailable and does not reach the caller. A stack may be passed in
 * at full length, since makeRecord shortens it with stackLines.
 */
#include "app/core/app_log.h"

#include "app/core/log_file_sink.h"

#include <QSequentialIterable>
#include <QStringList>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tl {
namespace {

constexpr int kStackLineLimit = 12;

// The text form of a logged value. A list (of texts, numbers or other lists) reads as its items' text forms
// joined by ", " in square brackets, [a, b]; a text or bytes are sequences too, but stay text. A null item of a
// list reads as null (a null value of the data itself is left out before this).
QString variantText(const QVariant& value) {
    // In Qt 6 a variant that holds a null QString is not itself null, so it passes this test and
    // reads as empty text.
    if (value.isNull()) return QStringLiteral("null");
    const int type = value.typeId();
    if (type == QMetaType::QString || type == QMetaType::QByteArray) return value.toString();
    // Items go through this function again, so a list of 1 and a list of 2 and 3 reads as [1, [2,
    // 3]], and an empty list as [].
    if (value.canConvert<QSequentialIterable>()) {
        QStringList items;
        for (const QVariant& item : value.value<QSequentialIterable>()) items << variantText(item);
        return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    // Numbers and other values with a text conversion end here. A type without one is logged by
    // its type name, so its key still shows up in the record.
    if (value.canConvert<QString>()) return value.toString();
    return QString::fromLatin1(value.typeName());
}

}  // namespace

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

QString errorText(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered before the try.
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString errorTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler returns a buffer from malloc, hence the free deleter. When it fails, the
    // mangled name is used instead.
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                                &std::free);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
    // The scope ends at the last "::" before any template arguments.
    const qsizetype arguments = name.indexOf(QLatin1Char('<'));
    // Searching back from the "<" keeps scopes inside the arguments out of it: in
    // "tl::Box<std::byte>" the "<" is at 7, the "::" found is at 2, and the result is
    // "Box<std::byte>". Without arguments, -1 searches from the end.
    const qsizetype scope = name.lastIndexOf(QLatin1String("::"), arguments < 0 ? -1 : arguments);
    return scope < 0 ? name : name.mid(scope + 2);
}

QString stackTrace() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    // The pointers and their texts are one malloc block, so a single free releases them all. A
    // null result skips the loop and gives an empty trace.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1; symbols && i < count; ++i) {
        QString line = QString::fromLocal8Bit(symbols.get()[i]);
        // "module(mangled+0x1f) [0x...]": show the demangled name where there is one.
        const qsizetype open = line.indexOf(QLatin1Char('(')), plus = line.indexOf(QLatin1Char('+'), open);
        // A line with nothing between "(" and "+" has no name to demangle and stays as it is. In
        // "app(_Z3foov+0x1f) [0x1]" open is 3 and plus is 11, so the 7 characters from 4 on are
        // replaced and the line reads "app(foo()+0x1f) [0x1]".
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLatin1();
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> name(
                abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
            if (status == 0 && name) line.replace(open + 1, plus - open - 1, QString::fromLocal8Bit(name.get()));
        }
        // Counting from i - 1 makes the caller frame #0. The number is filled in before the line,
        // so a percent sign in the line is not taken for a place marker. framesOf in the crash
        // client parses this shape, so the two must change together.
        lines << QStringLiteral("#%1 %2").arg(i - 1).arg(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QString stackLines(const QString& trace) {
    QString trimmed = trace;
    while (!trimmed.isEmpty() && trimmed.back().isSpace()) trimmed.chop(1);
    return trimmed.split(QLatin1Char('\n')).mid(0, kStackLineLimit).join(QLatin1Char('\n'));
}

namespace AppLog {

LogRecord makeRecord(LogLevel level, const QString& component, const QString& message, const LogData& data,
                     const std::optional<QString>& error, const std::optional<QString>& stack) {
    LogRecord record;
    record.time = DateTime::now();
    record.level = level;
    record.component = component.trimmed();
    if (record.component.isEmpty()) record.component = QStringLiteral("app");
    record.message = message;
    // Keeps keys unique: a repeated key gets the later value but keeps its first place, so a=1,
    // b=2, a=3 becomes a=3, b=2.
    const auto set = [&record](const QString& key, const QString& value) {
        for (auto& entry : record.data)
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        record.data.emplace_back(key, value);
    };
    for (const auto& [key, value] : data)
        if (!value.isNull()) set(key, variantText(value));
    // Set after the data, so these two replace data entries that use the keys "error" or "stack".
    if (error) set(QStringLiteral("error"), *error);
    if (stack) set(QStringLiteral("stack"), stackLines(*stack));
    return record;
}

void log(LogLevel level, const QString& component, const QString& message, const LogData& data,
         const std::optional<QString>& error, const std::optional<QString>& stack) {
    try {
        LogFileSink::instance().add(makeRecord(level, component, message, data, error, stack));
    } catch (const std::exception& e) {
        reportLogUnavailable(errorText(e));
    }
}

void debug(const QString& component, const QString& message, const LogData& data) {
    log(LogLevel::debug, component, message, data);
}
void info(const QString& component, const QString& message, const LogData& data) {
    log(LogLevel::info, component, message, data);
}
void warning(const QString& component, const QString& message, const LogData& data, const std::optional<QString>& error,
             const std::optional<QString>& stack) {
    log(LogLevel::warning, component, message, data, error, stack);
}
void error(const QString& component, const QString& message, const LogData& data, const std::optional<QString>& error,
           const std::optional<QString>& stack) {
    log(LogLevel::error, component, message, data, error, stack);
}

}  // namespace AppLog
}  // namespace tl
