// The product's sites, alone in this file: the tunnel lab's build of the program links its own
// version of this one function instead (tests/fixtures/lab_detect_sites.cpp).
#include "app/components/detect_site.h"
#include "norvi_settings.h"

DetectSiteList DetectSiteList::fromBuildSettings() {
    using namespace norvi::settings;
    return DetectSiteList({{
        {QString::fromUtf8(kDetectWhoerLabel), QString::fromUtf8(kDetectWhoerUrl)},
        {QString::fromUtf8(kDetectIpinfoLabel), QString::fromUtf8(kDetectIpinfoUrl)},
        {QString::fromUtf8(kDetectPing0Label), QString::fromUtf8(kDetectPing0Url)},
    }});
}
