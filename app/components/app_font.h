#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The client's text font and text look. Stateless; withChineseFamily on any thread that uses
// fonts, setTextLook on the UI thread.
class AppFont {
public:
    // `base` with Noto Sans CJK SC for every Chinese glyph, so bold and regular do not mix
    // fallback families within a word.
    static QFont withChineseFamily(QFont base);
    // `widget`'s own font at `pixelSize` (bold when asked) and its text in `colour`, set through
    // the font and palette: a style sheet would do the same but puts the widget under the
    // style-sheet style, whose polishing the first frame would wait for.
    static void setTextLook(QWidget* widget, int pixelSize, const QColor& colour, bool bold = false);
};
