/*
 * Builds a menu with one row per entry of DetectSiteList::all() and puts it in a bottom sheet. A
 * click on a row goes to _select(), which hands a real site to the callback and then emits
 * closeRequested. show() connects that signal to the sheet's close, so the menu itself holds no
 * reference to the sheet; a menu constructed directly needs its own connection for closing.
 */
#include "app/components/site_selection_menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/components/bottom_sheet.h"
#include "app/components/line_icon.h"

const QColor SiteSelectionMenu::kSelectedColor(0x19, 0x76, 0xD2);
const QColor SiteSelectionMenu::kOtherColor(0x9E, 0x9E, 0x9E);

namespace {

// Gives the key used in the rows' object names. Cancel, and a value outside the enumeration, both
// end at the last return.
QString siteKey(DetectSite site) {
    switch (site) {
        case DetectSite::whoer: return QStringLiteral("whoer");
        case DetectSite::ipinfo: return QStringLiteral("ipinfo");
        case DetectSite::ping0: return QStringLiteral("ping0");
        case DetectSite::cancel: break;
    }
    return QStringLiteral("cancel");
}

// Mouse events pass through these labels to the button that holds them, so the whole row acts as
// one target.
QLabel* passiveLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

BottomSheet* SiteSelectionMenu::show(QWidget* anchor, const DetectSiteList& sites, DetectSite currentSite,
                                     OnSiteSelected onSiteSelected) {
    auto* menu = new SiteSelectionMenu(sites, currentSite, std::move(onSiteSelected));
    BottomSheet* sheet = BottomSheet::show(anchor, menu);
    if (!sheet) {
        // The menu was built without a parent, so with no sheet to hold it, it has to be deleted
        // here.
        delete menu;
        return nullptr;
    }
    connect(menu, &SiteSelectionMenu::closeRequested, sheet, &BottomSheet::close);
    return sheet;
}

SiteSelectionMenu::SiteSelectionMenu(const DetectSiteList& sites, DetectSite currentSite,
                                     OnSiteSelected onSiteSelected, QWidget* parent)
    : QWidget(parent), onSiteSelected_(std::move(onSiteSelected)) {
    setObjectName(QStringLiteral("siteSelectionMenu"));
    setStyleSheet(QStringLiteral(
        "#siteSelectionMenu{background:white;border-top-left-radius:16px;border-top-right-radius:16px;}"
        "QPushButton[siteRow=true]{background:transparent;border:none;text-align:left;}"
        "QPushButton[siteRow=true]:hover{background:#F5F5F5;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 12);
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("选择检测站点"), this);
    heading->setObjectName(QStringLiteral("siteMenuHeading"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(
        QStringLiteral("font-size:17px;font-weight:bold;color:#212121;padding-bottom:10px;"));
    layout->addWidget(heading);

    for (DetectSite site : DetectSiteList::all()) {
        const bool isSite = site != DetectSite::cancel;
        // A currentSite of cancel marks no row, because cancel does not count as a site.
        const bool current = isSite && site == currentSite;
        auto* row = new QPushButton(this);
        row->setObjectName(QStringLiteral("siteRow_") + siteKey(site));
        // The style sheet above selects the rows by this property; a row without it would keep the
        // ordinary button look.
        row->setProperty("siteRow", true);
        row->setCursor(Qt::PointingHandCursor);
        // Site rows are taller because they hold two lines of text, the label and the address.
        row->setMinimumHeight(isSite ? 60 : 48);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(20, 6, 20, 6);
        rowLayout->setSpacing(14);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = passiveLabel(row);
        title->setObjectName(QStringLiteral("siteTitle"));
        title->setText(sites.label(site));
        if (isSite) {
            const QColor color = current ? kSelectedColor : kOtherColor;
            auto* icon = passiveLabel(row);
            icon->setObjectName(QStringLiteral("siteIcon"));
            // Keeps the chosen colour readable on the label, where otherwise only the drawn pixmap
            // would carry it.
            icon->setProperty("iconColor", color);
            icon->setPixmap(LineIcon::pixmap(LineIcon::Shape::globe, color, 24));
            rowLayout->addWidget(icon);
            title->setStyleSheet(QStringLiteral("font-size:15px;color:#212121;"));
            texts->addWidget(title);
            auto* url = passiveLabel(row);
            url->setObjectName(QStringLiteral("siteUrl"));
            url->setText(sites.url(site));
            url->setStyleSheet(QStringLiteral("font-size:12px;color:#757575;"));
            texts->addWidget(url);
            // The stretch gives the texts the spare width, which pushes the check mark to the
            // right edge.
            rowLayout->addLayout(texts, 1);
            if (current) {
                auto* check = passiveLabel(row);
                check->setObjectName(QStringLiteral("siteCheck"));
                check->setPixmap(LineIcon::pixmap(LineIcon::Shape::check, kSelectedColor, 22));
                rowLayout->addWidget(check);
            }
        } else {
            title->setAlignment(Qt::AlignCenter);
            title->setStyleSheet(QStringLiteral("font-size:15px;color:#616161;"));
            rowLayout->addWidget(title, 1);
        }
        // The lambda keeps its own copy of the site, since a click comes after the loop has ended.
        connect(row, &QPushButton::clicked, this, [this, site] { _select(site); });
        layout->addWidget(row);
    }
}

void SiteSelectionMenu::_select(DetectSite site) {
    // The choice is handed over before the sheet is asked to close. An empty callback is skipped,
    // and cancel goes straight to closing.
    if (site != DetectSite::cancel && onSiteSelected_) onSiteSelected_(site);
    emit closeRequested();
}
