/*
 * Converts the account profile between JSON and structs whose fields are optional. Reading goes
 * from a public fromJson into ModelParsing, which walks the tree downwards and passes along a path
 * such as profile.servers[2] for error messages. A key that is absent or null becomes an empty
 * optional, unknown keys in the typed models are ignored, and a value of the wrong type throws, so
 * a caller gets a whole model or an exception. Writing goes through each model's toJson, where an
 * empty optional mostly becomes null.
 */
#include "app/models/api_singbox_config_model.h"

#include <limits>

namespace {

// Throws the JSON library's own type_error with its mismatch id 302, so one catch covers these
// checks and the library's. The message names the type found, as in "server.port must be an
// integer, got string", but not the value, which keeps a psk out of it.
[[noreturn]] void typeError(const std::string& path, const char* expected, const OrderedJson& value) {
    throw OrderedJson::type_error::create(302, path + " must be " + expected + ", got " + value.type_name(),
                                          nullptr);
}

// Has to run before the field readers: find() on a non-object just reports no match, so a list or
// a number would pass as a model with every field absent.
void requireObject(const OrderedJson& json, const std::string& path) {
    if (!json.is_object()) {
        typeError(path, "an object", json);
    }
}

// The value under `key`, or nullptr when the key is absent or null.
const OrderedJson* present(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into the caller's object, so it is valid only while that object lives unchanged.
    return &*it;
}

std::optional<std::string> text(const OrderedJson& object, const char* key, const std::string& path) {
    const OrderedJson* value = present(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        typeError(path + "." + key, "a text", *value);
    }
    return value->get<std::string>();
}

// The parser stores 443 as unsigned and -1 as signed, so both kinds are accepted. A number written
// as 443.0 is a float and is refused, not rounded.
std::optional<std::int64_t> integer(const OrderedJson& object, const char* key, const std::string& path) {
    const OrderedJson* value = present(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        // Compared as unsigned before the cast: 9223372036854775807 still fits, while one more
        // would turn negative and is refused instead.
        if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(raw);
        }
    }
    typeError(path + "." + key, "an integer", *value);
}

std::string element(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// The parentheses matter: braces around the value could build a one-element array instead of the
// text.
OrderedJson orNull(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Keeps absent and empty apart: no list gives null, a list without entries gives [].
template <typename Model>
OrderedJson listOrNull(const std::optional<std::vector<Model>>& list) {
    if (!list) {
        return nullptr;
    }
    OrderedJson array = OrderedJson::array();
    for (const Model& model : *list) {
        array.push_back(model.toJson());
    }
    return array;
}

}  // namespace

// Conversions with a path for error messages. Kept out of the public header: callers use
// fromJson, which starts the path at the model's own name.
struct ModelParsing {
    static QelpoConfigModel qelpo(const OrderedJson& json, const std::string& path) {
        requireObject(json, path);
        // Braced initialisers run in order, so when several fields are wrong the first one listed
        // is the one reported.
        return QelpoConfigModel{
            .psk = text(json, "psk", path),
            .compress = text(json, "compress", path),
        };
    }

    static ServerModel server(const OrderedJson& json, const std::string& path) {
        requireObject(json, path);
        ServerModel model{
            .address = text(json, "address", path),
            .port = integer(json, "port", path),
            .protocol = text(json, "protocol", path),
            .publicKey = text(json, "publicKey", path),
            .sni = text(json, "sni", path),
            .qelpoConfig = std::nullopt,
        };
        // The nested path grows from the parent's, so a bad key is reported as
        // server.qelpoConfig.psk.
        if (const OrderedJson* qelpoJson = present(json, "qelpoConfig")) {
            model.qelpoConfig = qelpo(*qelpoJson, path + ".qelpoConfig");
        }
        return model;
    }

    static RuleModel rule(const OrderedJson& json, const std::string& path) {
        requireObject(json, path);
        return RuleModel{
            .name = text(json, "name", path),
            .version = text(json, "version", path),
            .file = text(json, "file", path),
        };
    }

    static std::optional<std::vector<RuleModel>> rules(const OrderedJson& json, const char* key,
                                                       const std::string& path) {
        const OrderedJson* value = present(json, key);
        if (value == nullptr) {
            return std::nullopt;
        }
        const std::string listPath = path + "." + key;
        if (!value->is_array()) {
            typeError(listPath, "an array", *value);
        }
        std::vector<RuleModel> result;
        // One bad entry throws and discards the entries already read; the list is not returned in
        // part.
        for (std::size_t i = 0; i < value->size(); ++i) {
            result.push_back(rule((*value)[i], element(listPath, i)));
        }
        return result;
    }

    static RulesModel rulesModel(const OrderedJson& json, const std::string& path) {
        requireObject(json, path);
        return RulesModel{
            .direct = rules(json, "direct", path),
            .proxy = rules(json, "proxy", path),
            .block = rules(json, "block", path),
            .defaultAction = text(json, "defaultAction", path),
        };
    }

    // Takes the array itself rather than a parent and a key, so that the profile and
    // serversFromJson can share it.
    static std::vector<ServerModel> servers(const OrderedJson& json, const std::string& path) {
        if (!json.is_array()) {
            typeError(path, "an array", json);
        }
        std::vector<ServerModel> result;
        result.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            result.push_back(server(json[i], element(path, i)));
        }
        return result;
    }

    static ApiSingboxConfigModel profile(const OrderedJson& json, const std::string& path) {
        requireObject(json, path);
        ApiSingboxConfigModel model;
        if (const OrderedJson* dns = present(json, "dns")) {
            if (!dns->is_array()) {
                typeError(path + ".dns", "an array", *dns);
            }
            std::vector<std::string> list;
            for (std::size_t i = 0; i < dns->size(); ++i) {
                const OrderedJson& entry = (*dns)[i];
                if (!entry.is_string()) {
                    typeError(element(path + ".dns", i), "a text", entry);
                }
                list.push_back(entry.get<std::string>());
            }
            model.dns = std::move(list);
        }
        model.userId = text(json, "userId", path);
        model.userFlow = text(json, "userFlow", path);
        model.expirationTime = text(json, "expirationTime", path);
        if (const OrderedJson* extra = present(json, "singboxConfig")) {
            requireObject(*extra, path + ".singboxConfig");
            // Only the outer type is checked: the object is copied whole, with its unknown keys
            // and key order, so toJson can give it back unchanged.
            model.singboxConfig = SingboxConfigModel{.singboxConfig = *extra};
        }
        if (const OrderedJson* rulesJson = present(json, "rules")) {
            model.rules = rulesModel(*rulesJson, path + ".rules");
        }
        if (const OrderedJson* serversJson = present(json, "servers")) {
            model.servers = servers(*serversJson, path + ".servers");
        }
        return model;
    }
};

SingboxConfigModel SingboxConfigModel::fromJson(const OrderedJson& json) {
    requireObject(json, "singboxConfig");
    return SingboxConfigModel{.singboxConfig = json};
}

// The profile reader takes a null written here as an absent singboxConfig.
OrderedJson SingboxConfigModel::toJson() const {
    return singboxConfig ? *singboxConfig : OrderedJson(nullptr);
}

QelpoConfigModel QelpoConfigModel::fromJson(const OrderedJson& json) {
    return ModelParsing::qelpo(json, "qelpoConfig");
}

OrderedJson QelpoConfigModel::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["psk"] = orNull(psk);
    json["compress"] = orNull(compress);
    return json;
}

ServerModel ServerModel::fromJson(const OrderedJson& json) {
    return ModelParsing::server(json, "server");
}

OrderedJson ServerModel::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["address"] = orNull(address);
    json["port"] = port ? OrderedJson(*port) : OrderedJson(nullptr);
    json["protocol"] = orNull(protocol);
    json["publicKey"] = orNull(publicKey);
    json["sni"] = orNull(sni);
    // Left out when empty, unlike the other fields, which are written as null; present() reads
    // both forms alike.
    if (qelpoConfig) {
        json["qelpoConfig"] = qelpoConfig->toJson();
    }
    return json;
}

RuleModel RuleModel::fromJson(const OrderedJson& json) {
    return ModelParsing::rule(json, "rule");
}

OrderedJson RuleModel::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["name"] = orNull(name);
    json["version"] = orNull(version);
    json["file"] = orNull(file);
    return json;
}

RulesModel RulesModel::fromJson(const OrderedJson& json) {
    return ModelParsing::rulesModel(json, "rules");
}

OrderedJson RulesModel::toJson() const {
    OrderedJson json = OrderedJson::object();
    // OrderedJson keeps insertion order, so the order of these assignments is the order in the
    // output; reading looks keys up by name and does not depend on it.
    json["direct"] = listOrNull(direct);
    json["block"] = listOrNull(block);
    json["proxy"] = listOrNull(proxy);
    json["defaultAction"] = orNull(defaultAction);
    return json;
}

ApiSingboxConfigModel ApiSingboxConfigModel::fromJson(const OrderedJson& json) {
    return ModelParsing::profile(json, "profile");
}

OrderedJson ApiSingboxConfigModel::toJson() const {
    OrderedJson json = OrderedJson::object();
    if (dns) {
        json["dns"] = OrderedJson(*dns);
    } else {
        json["dns"] = nullptr;
    }
    json["userId"] = orNull(userId);
    json["userFlow"] = orNull(userFlow);
    json["rules"] = rules ? rules->toJson() : OrderedJson(nullptr);
    json["servers"] = listOrNull(servers);
    json["expirationTime"] = orNull(expirationTime);
    json["singboxConfig"] = singboxConfig ? singboxConfig->toJson() : OrderedJson(nullptr);
    return json;
}

// A null throws here, whereas a null servers key inside a profile means no list.
std::vector<ServerModel> serversFromJson(const OrderedJson& json) {
    return ModelParsing::servers(json, "servers");
}

// Wraps a copy in an optional to reuse listOrNull; as that optional is always filled, the result
// is an array, [] for no servers, which serversFromJson accepts.
OrderedJson serversToJson(const std::vector<ServerModel>& servers) {
    return listOrNull(std::optional<std::vector<ServerModel>>(servers));
}
