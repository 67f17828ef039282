#pragma once

#include <QWidget>
#include <functional>

#include "app/components/detect_site.h"

class BottomSheet;

// The list of detection sites in a bottom sheet: a heading, one row per site (label, address,
// a globe that is blue for the current site and a check mark on it) and the cancel row. A tap
// on a site calls onSiteSelected and closes the sheet; cancel, or a tap outside, only closes it.
// UI thread.
class SiteSelectionMenu : public QWidget {
    Q_OBJECT
public:
    using OnSiteSelected = std::function<void(DetectSite)>;

    static const QColor kSelectedColor;
    static const QColor kOtherColor;

    // Opens the menu over `anchor`'s window as a modal bottom sheet.
    static BottomSheet* show(QWidget* anchor, const DetectSiteList& sites, DetectSite currentSite,
                             OnSiteSelected onSiteSelected);

    SiteSelectionMenu(const DetectSiteList& sites, DetectSite currentSite, OnSiteSelected onSiteSelected,
                      QWidget* parent = nullptr);

signals:
    void closeRequested();

private:
    void _select(DetectSite site);

    OnSiteSelected onSiteSelected_;
};
