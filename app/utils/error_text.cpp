#include "app/utils/error_text.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/utils/app_exception.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

QString errorText(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->toString();
    return QString::fromUtf8(error.what());
}

QString errorTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return QString::fromUtf8(demangled.get());
#endif
    return QString::fromUtf8(mangled);
}
