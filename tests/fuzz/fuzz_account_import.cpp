// The sdwan:// import string: any text a user pastes.
#include <cstddef>
#include <cstdint>

#include "app/utils/account_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const AccountImport::Result result = AccountImport::parse(text);
    if (result.ok()) {
        // What parses must round-trip through its own encoding.
        const AccountImport::Result again =
            AccountImport::parse(AccountImport::encode(result.username, result.password, result.apiUrl));
        if (!again.ok() || again.username != result.username || again.password != result.password ||
            again.apiUrl != result.apiUrl)
            __builtin_trap();
    }
    return 0;
}
