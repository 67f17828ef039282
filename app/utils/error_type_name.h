#pragma once

#include <QString>
#include <exception>

// Readable name of an error's dynamic type for "  - 错误类型: " log lines,
// e.g. "PreferencesError" or "nlohmann::json_abi_v3_11_2::detail::type_error".
QString errorTypeName(const std::exception& error);
