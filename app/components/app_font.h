#pragma once

#include <QFont>

// The client's text font. Stateless; any thread that may use fonts.
class AppFont {
public:
    // `base` with Noto Sans CJK SC for every Chinese glyph, so bold and regular do not mix
    // fallback families within a word.
    static QFont withChineseFamily(QFont base);
};
