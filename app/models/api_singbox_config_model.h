#pragma once

// The proxy profile handed out by the account API, and its parts.
//
// Every field is optional (std::nullopt = absent, written as JSON null). Models are plain
// values: build them with designated initialisers, e.g.
//   ServerModel{.address = "a.example", .port = 443, .protocol = "vless"}.
//
// fromJson: an absent key and a null value both leave the field absent; unknown keys are
// ignored; a present value of the wrong JSON type throws nlohmann::ordered_json::type_error
// (id 302) for the whole conversion, whose message names the offending path. Integers must be
// JSON integers (443.0 is rejected). Texts are taken exactly as given.
//
// toJson: keys in a fixed order (see each model); all keys are written, with null for absent
// fields, except ServerModel's "qelpoConfig", which is written only when present. Absent lists
// stay absent (null), they never turn into empty arrays.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using OrderedJson = nlohmann::ordered_json;

// Extra configuration object the API may send; stored, never interpreted.
struct SingboxConfigModel {
    std::optional<OrderedJson> singboxConfig = std::nullopt;  // a JSON object, exactly as received

    // `json` must be an object; it is wrapped as a whole.
    static SingboxConfigModel fromJson(const OrderedJson& json);
    // The wrapped object itself (null when absent).
    OrderedJson toJson() const;

    bool operator==(const SingboxConfigModel&) const = default;
};

// Settings of the provider's own transport.
struct QelpoConfigModel {
    std::optional<std::string> psk = std::nullopt;
    std::optional<std::string> compress = std::nullopt;

    static QelpoConfigModel fromJson(const OrderedJson& json);
    OrderedJson toJson() const;  // "psk", "compress"

    bool operator==(const QelpoConfigModel&) const = default;
};

// One proxy server.
struct ServerModel {
    std::optional<std::string> address = std::nullopt;
    std::optional<std::int64_t> port = std::nullopt;
    std::optional<std::string> protocol = std::nullopt;
    std::optional<std::string> publicKey = std::nullopt;
    std::optional<std::string> sni = std::nullopt;
    std::optional<QelpoConfigModel> qelpoConfig = std::nullopt;

    static ServerModel fromJson(const OrderedJson& json);
    // "address", "port", "protocol", "publicKey", "sni", then "qelpoConfig" only when present.
    OrderedJson toJson() const;

    bool operator==(const ServerModel&) const = default;
};

// One remote rule set.
struct RuleModel {
    std::optional<std::string> name = std::nullopt;
    std::optional<std::string> version = std::nullopt;
    std::optional<std::string> file = std::nullopt;

    static RuleModel fromJson(const OrderedJson& json);
    OrderedJson toJson() const;  // "name", "version", "file"

    bool operator==(const RuleModel&) const = default;
};

// The routing rule sets.
struct RulesModel {
    std::optional<std::vector<RuleModel>> direct = std::nullopt;
    std::optional<std::vector<RuleModel>> proxy = std::nullopt;
    std::optional<std::vector<RuleModel>> block = std::nullopt;
    std::optional<std::string> defaultAction = std::nullopt;

    static RulesModel fromJson(const OrderedJson& json);
    // "direct", "block", "proxy", "defaultAction" (not the field order).
    OrderedJson toJson() const;

    bool operator==(const RulesModel&) const = default;
};

// The whole proxy profile.
struct ApiSingboxConfigModel {
    std::optional<std::vector<std::string>> dns = std::nullopt;
    std::optional<std::string> userId = std::nullopt;
    std::optional<std::string> userFlow = std::nullopt;
    std::optional<std::string> expirationTime = std::nullopt;
    std::optional<SingboxConfigModel> singboxConfig = std::nullopt;
    std::optional<RulesModel> rules = std::nullopt;
    std::optional<std::vector<ServerModel>> servers = std::nullopt;

    static ApiSingboxConfigModel fromJson(const OrderedJson& json);
    // "dns", "userId", "userFlow", "rules", "servers", "expirationTime", "singboxConfig".
    OrderedJson toJson() const;

    bool operator==(const ApiSingboxConfigModel&) const = default;
};

// Lists in the stored/API form: an array whose elements are the models' objects.
// `serversFromJson` throws the same type_error as fromJson when `json` is not such an array.
std::vector<ServerModel> serversFromJson(const OrderedJson& json);
OrderedJson serversToJson(const std::vector<ServerModel>& servers);
