#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace tl {

// The kind of a failure that the view-model framework caught.
enum class ErrorType { dispose, lifecycle, listener, pauseResume };

QString errorTypeName(ErrorType type);
// The kind of that name; none when no kind has it.
std::optional<ErrorType> errorTypeFromName(const QString& name);
// "ErrorType." followed by the name.
QString toString(ErrorType type);

// The one error the view-model framework throws, for misuse; its messages are fixed texts.
class ViewModelError : public std::exception {
public:
    explicit ViewModelError(QString message);

    const QString& message() const { return message_; }
    // "ViewModel error: " followed by the message.
    QString toString() const;
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString message_;
    QByteArray what_;
};

}  // namespace tl
