#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/models/api_singbox_config_model.h"

// The tags that routing and DNS rules refer to for one list of rule sets: the entries' names in
// list order, nameless entries skipped, repeated names kept. An absent list gives none.
std::vector<std::string> ruleSetNames(const std::optional<std::vector<RuleModel>>& entries);
