#pragma once

#include <QString>
#include <functional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/models/api_singbox_config_model.h"
#include "app/utils/app_paths.h"
#include "app/utils/control_api.h"

// Where the five sections of the document come from: SingboxConfigService reads the stores
// afresh for every section; forProfile builds from a given profile and IPv6 choice.
struct SingboxSectionBuilders {
    using Builder = std::function<QCoro::Task<nlohmann::ordered_json>()>;
    Builder dns;
    Builder ntp;
    Builder inbounds;
    Builder outbounds;
    Builder route;
    // A fresh control API secret instead of the one of the file being replaced: for a start of
    // sing-box, which must not run with a secret an earlier run (or another reader) already had.
    bool freshControllerSecret = false;

    static SingboxSectionBuilders forProfile(const ApiSingboxConfigModel& profile, bool enableIpv6);
    // Each section asks the readers afresh when it is built.
    static SingboxSectionBuilders reading(std::function<ApiSingboxConfigModel()> profile,
                                          std::function<bool()> enableIpv6);
};

// Builds the whole sing-box document, writes it to the data directory's config.json (replaced
// atomically, owner-only on POSIX) and returns that path. A failure throws before anything is
// written, so an earlier file stays as it was; so does a profile without a VLESS server (an
// AppException), as sing-box refuses a proxy group without members.
QCoro::Task<QString> buildSingboxJsonFile(SingboxSectionBuilders builders, AppPaths paths);
