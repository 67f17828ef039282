#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The fixed "ntp" section: the build's NTP server, reached directly.
QCoro::Task<nlohmann::ordered_json> buildNtpConfig();
