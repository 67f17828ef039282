/*
 * Measures pasted or dropped text before the editor inserts it; typed characters do not pass
 * through this check.
 */
#include "app/components/import_field.h"

#include <QMimeData>
#include <QTextCursor>

ImportField::ImportField(qsizetype maxLength, QWidget* parent)
    : QPlainTextEdit(parent), maxLength_(maxLength) {
    setWordWrapMode(QTextOption::WrapAnywhere);
    setTabChangesFocus(true);
}

void ImportField::insertFromMimeData(const QMimeData* source) {
    if (source && source->hasText()) {
        // The count includes Qt's final paragraph separator, hence the -1; selected text is left
        // out because the paste replaces it.
        const qsizetype kept = document()->characterCount() - 1 - textCursor().selectedText().size();
        if (kept + source->text().size() > maxLength_) {
            emit refusedTooLong();
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}
