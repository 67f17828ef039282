#pragma once

#include "app/models/api_singbox_config_model.h"

namespace norvi::test {

// The one-server VLESS profile of the two-namespace lab: its server and resolver are the peer
// namespace's 10.87.1.2.
inline ApiSingboxConfigModel labProfile() {
    ApiSingboxConfigModel profile;
    profile.userId = "3f1c2b9e-1111-4000-8000-00000000abcd";
    profile.userFlow = "xtls-rprx-vision";
    profile.expirationTime = "2099-01-01 00:00:00";
    profile.dns = std::vector<std::string>{"10.87.1.2"};
    profile.servers =
        std::vector<ServerModel>{ServerModel{.address = "10.87.1.2",
                                             .port = 443,
                                             .protocol = "vless",
                                             .publicKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
                                             .sni = "www.example.com"}};
    return profile;
}

}  // namespace norvi::test
