/*
 * Gives a page the shared look by building one style sheet from a template and setting it on the
 * page. Rules start with the page's object name, so they reach that page and its descendants and
 * leave other widgets alone.
 */
#include "app/components/page_look.h"

#include <QWidget>

void PageLook::apply(QWidget* page) {
    // A plain QWidget does not paint a style sheet background without this attribute.
    page->setAttribute(Qt::WA_StyledBackground);
    // Replaces any sheet the page had. Of the arguments, %5 and %6 are the hover and pressed
    // shades: darker(115) divides the HSV value by 1.15, taking the green's 125 to about 109.
    page->setStyleSheet(
        QStringLiteral("#%1 { background: %2; }"
                       "#%1 QScrollArea, #%1 QScrollArea > QWidget > QWidget { background: transparent; }"
                       "#%1 QLineEdit, #%1 QPlainTextEdit { background: white; color: #212121;"
                       " border: 1px solid #E0E0E0; border-radius: 8px; padding: 5px 8px;"
                       " selection-background-color: #A5D6A7; selection-color: #212121; }"
                       "#%1 QLineEdit:focus, #%1 QPlainTextEdit:focus { border-color: %4; }"
                       "#%1 QPushButton[primary=\"true\"] { background: %3; color: white; border: none;"
                       " border-radius: 8px; padding: 9px 16px; font-weight: bold; }"
                       "#%1 QPushButton[primary=\"true\"]:hover { background: %5; }"
                       "#%1 QPushButton[primary=\"true\"]:pressed { background: %6; }"
                       "#%1 QPushButton[primary=\"true\"]:disabled { background: #A5D6A7; }"
                       "#%1 QPushButton[flat=\"true\"] { color: %3; background: transparent; border: none;"
                       " border-radius: 8px; padding: 6px 12px; font-weight: bold; }"
                       "#%1 QPushButton[flat=\"true\"]:hover { background: rgba(46, 125, 50, 24); }"
                       "#%1 QPushButton[flat=\"true\"]:disabled { color: #9E9E9E; }")
            .arg(page->objectName(), kPage.name(), kPrimary.name(), kAccent.name(),
                 kPrimary.darker(115).name(), kPrimary.darker(135).name()));
}
