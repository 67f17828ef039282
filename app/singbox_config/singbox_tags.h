#pragma once

// Tags shared by the sections of the sing-box document: outbounds are referred to by the DNS
// servers and the routing rules, the two inline rule sets by the routing rules.
namespace singbox_tags {
inline constexpr const char* kDirect = "直连";
inline constexpr const char* kBlock = "封锁";
inline constexpr const char* kDnsOut = "dns-out";
inline constexpr const char* kProxyGroup = "自动代理";
inline constexpr const char* kPrivateNetworks = "私有网络";
inline constexpr const char* kDirectServers = "direct-server";
}  // namespace singbox_tags
