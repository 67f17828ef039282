/*
 * Looks up labels and addresses in an array indexed by the enum's own value, and answers for
 * cancel separately because it has no slot there.
 */
#include "app/components/detect_site.h"

namespace {
// The sites map to 0, 1 and 2. cancel would give 3, one past the end of the array, so callers must
// rule it out first.
int indexOf(DetectSite site) {
    return static_cast<int>(site);
}
}  // namespace

DetectSiteList::DetectSiteList(std::array<Entry, 3> sites) : sites_(std::move(sites)) {}

DetectSiteList DetectSiteList::withUrl(DetectSite site, const QString& url) const {
    DetectSiteList copy = *this;
    if (site != DetectSite::cancel) copy.sites_[indexOf(site)].url = url;
    return copy;
}

QString DetectSiteList::label(DetectSite site) const {
    if (site == DetectSite::cancel) return QStringLiteral("取消");
    return sites_[indexOf(site)].label;
}

QString DetectSiteList::url(DetectSite site) const {
    if (site == DetectSite::cancel) return {};
    return sites_[indexOf(site)].url;
}

QList<DetectSite> DetectSiteList::all() {
    return {DetectSite::whoer, DetectSite::ipinfo, DetectSite::ping0, DetectSite::cancel};
}
