#pragma once

#include <QString>
#include <stdexcept>

// A failure of the application layer that carries a message meant for the user (Chinese).
// Its text form is "Exception: " + message; screens strip or keep that prefix as they need.
class AppException : public std::runtime_error {
public:
    explicit AppException(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const noexcept { return message_; }
    QString toString() const { return QStringLiteral("Exception: ") + message_; }

private:
    QString message_;
};
