/*
 * Turns caught errors into text for logs and users. describeError() rethrows a stored exception to
 * recover its type, then gathers the results of the other three functions.
 */
#include "app/utils/errors.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

QString errorText(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->toString();
    return errorMessage(error);
}

QString errorMessage(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

QString errorTypeName(const std::exception& error) {
    const char* raw = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    // The buffer comes from malloc, so the deleter is std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) return QString::fromUtf8(demangled.get());
#endif
    return QString::fromUtf8(raw);
}

ErrorDescription describeError(const std::exception_ptr& error) {
    try {
        // error must hold an exception; rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        // For a Refusal saying "x" the text is "Exception: x" and the message "x"; for a Report
        // both are "x".
        return {errorTypeName(caught), errorText(caught), errorMessage(caught)};
    } catch (...) {
        return {QStringLiteral("unknown"), QStringLiteral("unknown error"), QStringLiteral("unknown error")};
    }
}
