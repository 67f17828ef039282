#include "app/components/detect_site.h"

#include "norvi_settings.h"

namespace {
int indexOf(DetectSite site) {
    return static_cast<int>(site);
}
}  // namespace

DetectSiteList DetectSiteList::fromBuildSettings() {
    using namespace norvi::settings;
    DetectSiteList list;
    list.sites_ = {{
        {QString::fromUtf8(kDetectWhoerLabel), QString::fromUtf8(kDetectWhoerUrl)},
        {QString::fromUtf8(kDetectIpinfoLabel), QString::fromUtf8(kDetectIpinfoUrl)},
        {QString::fromUtf8(kDetectPing0Label), QString::fromUtf8(kDetectPing0Url)},
    }};
    return list;
}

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
