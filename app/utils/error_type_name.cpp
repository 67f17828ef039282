/*
 * Names an error's dynamic type through RTTI, demangled where the GNU ABI is available; the raw
 * name remains the fallback.
 */
#include "app/utils/error_type_name.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

QString errorTypeName(const std::exception& error) {
    const char* raw = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle() allocates with malloc, hence std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return QString::fromUtf8(demangled.get());
#endif
    return QString::fromUtf8(raw);
}
