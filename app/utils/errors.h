#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// The application layer's one way of naming and wording errors. Inside coroutines a failure is
// an exception: an AppException carries a message meant for the user, anything else is a fault.
// Only the functions below turn a caught error into text. Pure functions, any thread.

// A failure of the application layer that carries a message meant for the user (Chinese).
// Its text form is "Exception: " + message; screens strip or keep that prefix as they need.
// A failure worded as a report of what went wrong on the way (an HTTP status, a time-out, an
// answer that is no JSON) reads as its message alone: Form::Report.
class AppException : public std::runtime_error {
public:
    enum class Form { Refusal, Report };

    explicit AppException(const QString& message, Form form = Form::Refusal)
        : std::runtime_error(message.toStdString()), message_(message), form_(form) {}

    const QString& message() const noexcept { return message_; }
    Form form() const noexcept { return form_; }
    QString toString() const {
        return form_ == Form::Report ? message_ : QStringLiteral("Exception: ") + message_;
    }

private:
    QString message_;
    Form form_;
};

// Text form of a caught error for log lines and user messages: an AppException's toString(),
// the error's what() otherwise.
QString errorText(const std::exception& error);

// The error's own words, what() as UTF-8: an AppException's bare message, without the prefix.
QString errorMessage(const std::exception& error);

// Readable name of an error's dynamic type for "  - 错误类型: " log lines,
// e.g. "PreferencesError" or "nlohmann::json_abi_v3_11_2::detail::type_error".
QString errorTypeName(const std::exception& error);

// A caught error of any kind in the three forms above. Something thrown that is not a
// std::exception reads as type "unknown", text and message "unknown error".
struct ErrorDescription {
    QString typeName;
    QString text;
    QString message;
};
ErrorDescription describeError(const std::exception_ptr& error);
