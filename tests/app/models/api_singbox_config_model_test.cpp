/*
 * Checks how ApiSingboxConfigModel and its nested models are read from JSON and written back. One
 * valid profile feeds the table of wrong-type cases, the field-by-field reading test and the round
 * trip, while the null-handling and key-order tests build their own input. Reading is strict about
 * types but lenient about null, absent and unknown keys. Writing is compared as dumped text
 * wherever key order matters, because the order is part of what these tests pin down.
 */
#include "app/models/api_singbox_config_model.h"

#include <gtest/gtest.h>

namespace {

// A complete, valid profile; the wrong-type cases below each change one value in it.
OrderedJson validProfile() {
    // Parsed anew on each call, so a test can modify its copy without affecting the others.
    // Several details are relied on below: "z" precedes "a" to expose key sorting, "proxy" is
    // empty, and only the second server has a qelpoConfig and an upper-case protocol.
    return OrderedJson::parse(R"({
      "dns": ["tcp://8.8.8.8", "1.1.1.1"],
      "userId": "uid-1",
      "userFlow": "XTLS-RPRX-VISION",
      "expirationTime": "2030-01-01 00:00:00",
      "singboxConfig": {"z": 1, "a": [true]},
      "rules": {
        "direct": [{"name": "cn", "version": "1", "file": "https://r.example/cn.srs"}],
        "proxy": [],
        "block": [{"name": "ads", "version": "2", "file": "https://r.example/ads.json"}],
        "defaultAction": "proxy"
      },
      "servers": [
        {"address": "a.example", "port": 443, "protocol": "vless", "publicKey": "pk", "sni": "s.example"},
        {"address": "10.0.0.1", "port": 8443, "protocol": "VLESS", "publicKey": "pk2", "sni": "t.example",
         "qelpoConfig": {"psk": "secret", "compress": "zstd"}}
      ]
    })");
}

struct WrongTypeCase {
    const char* name;
    // Slash-separated location of the value to replace, such as /servers/0/port. The error message
    // writes the same place as profile.servers[0].port, hence the separate path field.
    OrderedJson::json_pointer pointer;
    OrderedJson value;
    const char* path;  // what the error message must name
};

class WrongType : public ::testing::TestWithParam<WrongTypeCase> {};

TEST_P(WrongType, RejectsTheWholeProfile) {
    OrderedJson profile = validProfile();
    // Indexing by pointer creates what is missing: /rules/proxy/0 grows the empty list to one
    // element. A misspelled last key would therefore add an unknown key, which the model ignores,
    // and the case would end in the FAIL below.
    profile[GetParam().pointer] = GetParam().value;
    // A try block instead of EXPECT_THROW, because the message has to be inspected too. An
    // exception of another type is not caught here and fails the test.
    try {
        (void)ApiSingboxConfigModel::fromJson(profile);
        FAIL() << "accepted " << profile.dump();
    } catch (const OrderedJson::type_error& error) {
        // A substring match, so "profile.dns" would also be found in a message about
        // "profile.dns[1]". The cases for whole containers prove only that the path starts there.
        EXPECT_NE(std::string(error.what()).find(GetParam().path), std::string::npos) << error.what();
    }
}

using P = OrderedJson::json_pointer;
// Each name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. 443.0 is rejected although its value is whole, since JSON stores it as floating
// point. 18446744073709551615 is 2^64-1, above the int64 maximum of 9223372036854775807. Null is
// not listed because it counts as an absent value, and an empty array does not pass for an empty
// object, or the reverse.
INSTANTIATE_TEST_SUITE_P(
    AnyField, WrongType,
    ::testing::Values(
        WrongTypeCase{"PortWithFraction", P("/servers/0/port"), 443.0, "profile.servers[0].port"},
        WrongTypeCase{"PortAsText", P("/servers/1/port"), "443", "profile.servers[1].port"},
        WrongTypeCase{"PortBeyondInt64", P("/servers/0/port"), OrderedJson(18446744073709551615ULL),
                      "profile.servers[0].port"},
        WrongTypeCase{"DnsElementNumber", P("/dns/1"), 5, "profile.dns[1]"},
        WrongTypeCase{"DnsNotArray", P("/dns"), "8.8.8.8", "profile.dns"},
        WrongTypeCase{"ServersObject", P("/servers"), OrderedJson::object(), "profile.servers"},
        WrongTypeCase{"ServerNotObject", P("/servers/1"), "a.example", "profile.servers[1]"},
        WrongTypeCase{"AddressNumber", P("/servers/0/address"), 1, "profile.servers[0].address"},
        WrongTypeCase{"SniBoolean", P("/servers/1/sni"), true, "profile.servers[1].sni"},
        WrongTypeCase{"QelpoNotObject", P("/servers/1/qelpoConfig"), "psk", "profile.servers[1].qelpoConfig"},
        WrongTypeCase{"PskNumber", P("/servers/1/qelpoConfig/psk"), 7, "profile.servers[1].qelpoConfig.psk"},
        WrongTypeCase{"CompressArray", P("/servers/1/qelpoConfig/compress"), OrderedJson::array(),
                      "qelpoConfig.compress"},
        WrongTypeCase{"RulesArray", P("/rules"), OrderedJson::array(), "profile.rules"},
        WrongTypeCase{"DirectObject", P("/rules/direct"), OrderedJson::object(), "profile.rules.direct"},
        WrongTypeCase{"BlockElementText", P("/rules/block/0"), "ads", "profile.rules.block[0]"},
        WrongTypeCase{"ProxyElementArray", P("/rules/proxy/0"), OrderedJson::array(),
                      "profile.rules.proxy[0]"},
        WrongTypeCase{"RuleFileNumber", P("/rules/direct/0/file"), 3, "profile.rules.direct[0].file"},
        WrongTypeCase{"DefaultActionBoolean", P("/rules/defaultAction"), false,
                      "profile.rules.defaultAction"},
        WrongTypeCase{"SingboxConfigArray", P("/singboxConfig"), OrderedJson::array(),
                      "profile.singboxConfig"},
        WrongTypeCase{"UserIdNumber", P("/userId"), 12, "profile.userId"},
        WrongTypeCase{"UserFlowObject", P("/userFlow"), OrderedJson::object(), "profile.userFlow"},
        WrongTypeCase{"ExpirationNumber", P("/expirationTime"), 1767225600, "profile.expirationTime"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiSingboxConfigModel, ProfileMustBeAnObject) {
    EXPECT_THROW((void)ApiSingboxConfigModel::fromJson(OrderedJson::array()), OrderedJson::type_error);
    // The literal turns into a JSON string of two characters; it is not parsed as an object.
    EXPECT_THROW((void)ApiSingboxConfigModel::fromJson("{}"), OrderedJson::type_error);
    EXPECT_THROW((void)serversFromJson(OrderedJson::object()), OrderedJson::type_error);
}

TEST(ApiSingboxConfigModel, ReadsEveryField) {
    const auto model = ApiSingboxConfigModel::fromJson(validProfile());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(model.dns, (std::vector<std::string>{"tcp://8.8.8.8", "1.1.1.1"}));
    EXPECT_EQ(model.userId, "uid-1");
    EXPECT_EQ(model.userFlow, "XTLS-RPRX-VISION");  // no case change at this level
    EXPECT_EQ(model.expirationTime, "2030-01-01 00:00:00");
    // ASSERT stops the test here, so the dereference below never touches an empty optional.
    ASSERT_TRUE(model.singboxConfig);
    // Keys keep their input order; a sorting JSON type would put "a" first.
    EXPECT_EQ(model.singboxConfig->singboxConfig->dump(), R"({"z":1,"a":[true]})");
    ASSERT_TRUE(model.rules);
    ASSERT_EQ(model.rules->direct->size(), 1u);
    EXPECT_EQ(model.rules->direct->at(0).file, "https://r.example/cn.srs");
    EXPECT_TRUE(model.rules->proxy->empty());
    EXPECT_EQ(model.rules->block->at(0).version, "2");
    EXPECT_EQ(model.rules->defaultAction, "proxy");
    ASSERT_EQ(model.servers->size(), 2u);
    EXPECT_EQ(model.servers->at(0).port, 443);
    EXPECT_FALSE(model.servers->at(0).qelpoConfig);
    EXPECT_EQ(model.servers->at(1).protocol, "VLESS");
    EXPECT_EQ(model.servers->at(1).qelpoConfig, (QelpoConfigModel{.psk = "secret", .compress = "zstd"}));
}

TEST(ApiSingboxConfigModel, NullAbsentAndUnknownKeys) {
    const auto model = ApiSingboxConfigModel::fromJson(OrderedJson::parse(
        R"({"dns": null, "userId": null, "rules": {"direct": null}, "servers": null, "extra": 1})"));
    // An object under "rules" yields a RulesModel even when nothing in it is set, which differs
    // from having no rules at all. The unknown "extra" leaves no trace.
    EXPECT_EQ(model, ApiSingboxConfigModel{.rules = RulesModel{}});
    EXPECT_EQ(model.rules->toJson().dump(),
              R"({"direct":null,"block":null,"proxy":null,"defaultAction":null})");
    // Fields without a value are written as null instead of being left out, including those the
    // input never mentioned.
    EXPECT_EQ(model.toJson().dump(),
              R"({"dns":null,"userId":null,"userFlow":null,)"
              R"("rules":{"direct":null,"block":null,"proxy":null,"defaultAction":null},)"
              R"("servers":null,"expirationTime":null,"singboxConfig":null})");
}

TEST(ApiSingboxConfigModel, ToJsonKeyOrders) {
    // Designated initializers must follow the declaration order, which differs from the output
    // order: expirationTime is declared before rules but written after servers, and proxy is
    // declared before block but written after it.
    const ApiSingboxConfigModel model{
        .dns = std::vector<std::string>{"8.8.8.8"},
        .userId = "u",
        .userFlow = "f",
        .expirationTime = "2030-01-01",
        .singboxConfig = SingboxConfigModel{.singboxConfig = OrderedJson::parse(R"({"b":1,"a":2})")},
        .rules = RulesModel{.direct = std::vector<RuleModel>{{.name = "n", .version = "v", .file = "f.srs"}},
                            .proxy = std::vector<RuleModel>{},
                            .block = std::nullopt,
                            .defaultAction = "direct"},
        .servers =
            std::vector<ServerModel>{
                {.address = "a", .port = 1, .protocol = "vless", .publicKey = "k", .sni = "s"},
                {.sni = "s2", .qelpoConfig = QelpoConfigModel{}},
            },
    };
    // Compared as text so that a changed key order fails. qelpoConfig is the exception to writing
    // null: the first server has none and the key is omitted, while the second has an empty one
    // and gets the object with null members.
    EXPECT_EQ(model.toJson().dump(),
              R"({"dns":["8.8.8.8"],"userId":"u","userFlow":"f",)"
              R"("rules":{"direct":[{"name":"n","version":"v","file":"f.srs"}],"block":null,"proxy":[],)"
              R"("defaultAction":"direct"},)"
              R"("servers":[{"address":"a","port":1,"protocol":"vless","publicKey":"k","sni":"s"},)"
              R"({"address":null,"port":null,"protocol":null,"publicKey":null,"sni":"s2",)"
              R"("qelpoConfig":{"psk":null,"compress":null}}],)"
              R"("expirationTime":"2030-01-01","singboxConfig":{"b":1,"a":2}})");
    EXPECT_EQ(serversToJson(*model.servers), model.toJson()["servers"]);
}

TEST(ApiSingboxConfigModel, RoundTrips) {
    const auto parsed = ApiSingboxConfigModel::fromJson(validProfile());
    // Models are compared, not text, since the output legitimately differs from the input, for
    // example in placing "block" before "proxy".
    EXPECT_EQ(ApiSingboxConfigModel::fromJson(parsed.toJson()), parsed);
    EXPECT_EQ(serversFromJson(serversToJson(*parsed.servers)), *parsed.servers);

    // Absent lists stay absent, empty lists stay empty.
    const RulesModel sparse{.proxy = std::vector<RuleModel>{}};
    // The unset lists travel as null and the empty one as [], which is what keeps the two states
    // apart on the way back.
    const auto back = RulesModel::fromJson(sparse.toJson());
    EXPECT_EQ(back, sparse);
    EXPECT_FALSE(back.direct);
    EXPECT_TRUE(back.proxy && back.proxy->empty());
    const ApiSingboxConfigModel empty;
    EXPECT_EQ(ApiSingboxConfigModel::fromJson(empty.toJson()), empty);
}

}  // namespace
