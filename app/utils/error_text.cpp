#include "app/utils/error_text.h"

#include "app/utils/app_exception.h"

QString ErrorText::of(const std::exception& error) {
    if (const auto* own = dynamic_cast<const AppException*>(&error)) return own->toString();
    return QString::fromUtf8(error.what());
}
