// A traffic message from sing-box's control API.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services/traffic_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    try {
        (void)TrafficData::fromJson(json).toString();
    } catch (const std::out_of_range&) {
        // the documented refusal of a timestamp outside the representable dates
    }
    return 0;
}
