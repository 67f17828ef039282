/*
 * Runs ToggleErrorText::forDisplay over a table of texts: one leading "Exception: " is cut off,
 * even if nothing remains, while a lower-case prefix, an error code or the same word further
 * inside changes nothing.
 */
#include "app/flows/toggle_error_text.h"

#include <gtest/gtest.h>

TEST(ToggleErrorText, DropsOnlyALeadingExceptionPrefix) {
    const std::pair<QString, QString> cases[] = {
        {"Exception: VPN服务启动失败，请检查配置或网络连接", "VPN服务启动失败，请检查配置或网络连接"},
        {"Exception: ", ""},
        {"PROCESS_TERMINATED_IMMEDIATELY: sing-box启动失败。错误信息: x",
         "PROCESS_TERMINATED_IMMEDIATELY: sing-box启动失败。错误信息: x"},
        {"exception: lower case stays", "exception: lower case stays"},
        {"Error: Exception: inner", "Error: Exception: inner"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ToggleErrorText::forDisplay(in), out) << in.toStdString();
}
