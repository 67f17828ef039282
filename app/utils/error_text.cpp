/*
 * Words a caught error, leaving the prefix to AppException when the cast finds one.
 */
#include "app/utils/error_text.h"

#include "app/utils/app_exception.h"

QString errorText(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->toString();
    return QString::fromUtf8(error.what());
}
