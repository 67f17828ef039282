#include "app/singbox_config/rule_set_names.h"

std::vector<std::string> ruleSetNames(const std::optional<std::vector<RuleModel>>& entries) {
    std::vector<std::string> names;
    if (!entries) {
        return names;
    }
    for (const RuleModel& entry : *entries) {
        // sing-box refuses a rule set without a tag, so a nameless entry is left out everywhere.
        if (entry.name && !entry.name->empty()) {
            names.push_back(*entry.name);
        }
    }
    return names;
}
