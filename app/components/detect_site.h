#pragma once

#include <QList>
#include <QString>
#include <array>

// The detection sites in the order of the site menu; `cancel` is the menu's cancel entry and is
// never loaded.
enum class DetectSite { whoer, ipinfo, ping0, cancel };

// The label and address of every DetectSite. The product's come from the build settings; a test
// hands in its own addresses (local pages) with the same labels. A plain value, copied freely.
class DetectSiteList {
public:
    DetectSiteList() = default;  // empty labels and addresses
    static DetectSiteList fromBuildSettings();

    // The same list with `site`'s address replaced (`cancel` keeps none).
    DetectSiteList withUrl(DetectSite site, const QString& url) const;

    // "取消" for `cancel`.
    QString label(DetectSite site) const;
    // Empty for `cancel`.
    QString url(DetectSite site) const;

    // Every value, cancel last.
    static QList<DetectSite> all();
    static constexpr DetectSite kDefault = DetectSite::whoer;

private:
    struct Entry {
        QString label;
        QString url;
    };
    explicit DetectSiteList(std::array<Entry, 3> sites);
    std::array<Entry, 3> sites_;
};
