// The deciphered profile answer from the account server, as JSON text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/models/api_singbox_config_model.h"

// Parses the input as JSON, builds the model from it and serialises that model again; only
// nlohmann's own exceptions count as a refusal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::ordered_json::exception&) {
        return 0;
    }
    // Well-formed JSON can still hold the wrong types; an exception from outside nlohmann's family
    // escapes and stops the fuzzer.
    try {
        const ApiSingboxConfigModel model = ApiSingboxConfigModel::fromJson(json);
        (void)model.toJson().dump();
    } catch (const nlohmann::ordered_json::exception&) {
    }
    return 0;
}
