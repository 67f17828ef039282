# Build settings: every outside endpoint and shared secret the product is built with.
# Override any of them with -D<NAME>=<value> at configure time.
set(NORVI_PRODUCT_VERSION "1.0.0+1" CACHE STRING "Product version, <version>+<build>")
set(NORVI_DEFAULT_API_URL "https://api.norvi.example" CACHE STRING "Default account API base URL")
set(NORVI_PAYLOAD_KEY "Nv7Qm2Xc9LpR4tZa8KwE3yHb6JsD1fUg" CACHE STRING "Account API payload AES key text")
set(NORVI_PAYLOAD_IV "Hq3Vn8Tc5Wm1Ry7B" CACHE STRING "Account API payload AES IV text")
set(NORVI_DOH_URL "https://dns.alidns.com/dns-query" CACHE STRING "DNS-over-HTTPS resolver")
set(NORVI_NTP_SERVER "ntp.aliyun.com" CACHE STRING "NTP server")
set(NORVI_URLTEST_URL "https://www.gstatic.com/generate_204" CACHE STRING "Connectivity check URL")
set(NORVI_DETECT_WHOER_LABEL "whoer.net" CACHE STRING "Detection site whoer: label")
set(NORVI_DETECT_WHOER_URL "https://whoer.net" CACHE STRING "Detection site whoer.net")
set(NORVI_DETECT_IPINFO_LABEL "ipinfo.io" CACHE STRING "Detection site ipinfo: label")
set(NORVI_DETECT_IPINFO_URL "https://ipinfo.io/what-is-my-ip" CACHE STRING "Detection site ipinfo.io")
set(NORVI_DETECT_PING0_LABEL "ping0.cc" CACHE STRING "Detection site ping0: label")
set(NORVI_DETECT_PING0_URL "https://ping0.cc" CACHE STRING "Detection site ping0.cc")
set(NORVI_WEBVIEW2_DOWNLOAD_URL "https://developer.microsoft.com/microsoft-edge/webview2/" CACHE STRING "WebView2 download page")

# The payload key and IV are shared with the account API and become C++ string literals: only
# letters and digits, of the lengths the cipher takes (the key's first 16 characters are the
# AES-128 key). The values themselves stay out of the message.
foreach(_item "NORVI_PAYLOAD_KEY;32" "NORVI_PAYLOAD_IV;16")
  list(GET _item 0 _name)
  list(GET _item 1 _length)
  string(LENGTH "${${_name}}" _actual)
  if(NOT _actual EQUAL _length OR NOT "${${_name}}" MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "${_name} must be ${_length} letters or digits (got ${_actual} characters); "
                        "set -D${_name}=<value> to the account API's value")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/norvi_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/norvi_settings.h @ONLY)
add_library(norvi_settings INTERFACE)
target_include_directories(norvi_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
