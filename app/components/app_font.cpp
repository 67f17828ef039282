/*
 * Changes the text look by copying the current font and palette and altering only the requested
 * fields, so the others stay as they were.
 */
#include "app/components/app_font.h"

#include <QPalette>
#include <QStringList>
#include <QWidget>

QFont AppFont::withChineseFamily(QFont base) {
    base.setFamilies({base.family(), QStringLiteral("Noto Sans CJK SC")});
    return base;
}

void AppFont::setTextLook(QWidget* widget, int pixelSize, const QColor& colour, bool bold) {
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    // When bold is false the weight is left alone, not reset to regular.
    if (bold) font.setBold(true);
    widget->setFont(font);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}
