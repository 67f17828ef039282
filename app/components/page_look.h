#pragma once

#include <QColor>

class QWidget;

// The look the pages pushed over the main screen (settings, log viewer) share with the home page:
// its pale green under white rounded cards and fields, its green on the primary action. Style
// sheets are fine here: these pages open long after the first frame. UI thread only.
class PageLook {
public:
    static inline const QColor kPage{0xF1, 0xF8, 0xE9};
    // The home page's dark green (the connection core, the detect card's button).
    static inline const QColor kPrimary{0x2E, 0x7D, 0x32};
    // Its lighter green (the traffic card's icons and refresh button).
    static inline const QColor kAccent{0x43, 0xA0, 0x47};

    // Gives `page` (which must have its object name) the page colour, and its text fields and its
    // buttons with the property "primary" the product's look.
    static void apply(QWidget* page);
};
