// The log viewer's merged reading over damaged log files: the input becomes up to six files in a
// fresh log directory (any bytes: invalid UTF-8, NULs, long lines, a line split across files),
// with fuzzed names and modification times, and is read back merged.
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/logging/logger_service.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

const char* const kNames[] = {"norvi_20261215.log",
                              "norvi_20261214.log",
                              "norvi_20261215_1030.log",
                              "app.log",
                              "a b ü.log",
                              ".log",
                              "notes.txt",
                              "norvi.log.bak",
                              "x.LOG"};

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), checked here
// without Qt.
bool isUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

void removeRoot() {
    std::error_code ec;
    fs::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/norvi-fuzz-logs-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    g_root = pattern;
    std::atexit(removeRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const fs::path dir = g_root / "logs";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);

    std::map<std::string, std::string> logs;  // regular files the reading must list, and their content
    const int count = input.ConsumeIntegralInRange<int>(0, 6);
    const auto now = fs::file_time_type::clock::now();
    for (int n = 0; n < count; ++n) {
        const std::string name = kNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
        const bool asDirectory = input.ConsumeIntegralInRange<int>(0, 15) == 0;
        // A repeated chunk stands for a log with very long lines.
        const int repeat = input.ConsumeBool() ? 1 : input.ConsumeIntegralInRange<int>(1, 64);
        const auto age = std::chrono::seconds(input.ConsumeIntegral<int16_t>());
        const std::string chunk = input.ConsumeRandomLengthString(16384);
        const fs::path path = dir / name;
        if (fs::exists(path)) continue;
        if (asDirectory) {
            fs::create_directory(path);
            continue;
        }
        std::string content;
        for (int r = 0; r < repeat; ++r) content += chunk;
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        fs::last_write_time(path, now - age, ec);
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0)
            logs[name] = std::move(content);
    }

    const QString merged = LoggerService::mergedLogContent(QString::fromStdString(dir.string()));
    if (logs.empty()) {
        if (merged != QStringLiteral("没有找到日志文件")) __builtin_trap();
        return 0;
    }
    if (!merged.startsWith(QStringLiteral("=== 完整日志内容 (合并原生与")) ||
        !merged.contains(QStringLiteral("\n日志文件数量: ") + QString::number(logs.size()) +
                         QStringLiteral("\n")))
        __builtin_trap();
    for (const auto& [name, content] : logs) {
        if (!merged.contains(QStringLiteral("=== ") + QString::fromStdString(name) + QStringLiteral(" (")))
            __builtin_trap();
        // Whole content, or the failure line naming the file.
        const QString path = QString::fromStdString((dir / name).string());
        if (isUtf8(content)) {
            // fromUtf8 drops one leading byte-order mark, as the reading does.
            const QString text = QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size()));
            if (!merged.contains(QStringLiteral(" ===\n") + text + QStringLiteral("\n\n"))) __builtin_trap();
        } else if (!merged.contains(QStringLiteral("读取文件失败: 文件内容不是有效的 UTF-8 文本: ") + path)) {
            __builtin_trap();
        }
    }
    return 0;
}
