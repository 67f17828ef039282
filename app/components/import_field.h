#pragma once

#include <QPlainTextEdit>

// The multi-line field for an account import string. It wraps anywhere (Base64 has no spaces)
// and refuses a paste or drop that would make its text longer than `maxLength`: laying out a
// line of megabytes would freeze the screen, and no account is that long.
class ImportField : public QPlainTextEdit {
    Q_OBJECT
public:
    ImportField(qsizetype maxLength, QWidget* parent = nullptr);

signals:
    // A paste or drop was refused for its length; the text is unchanged.
    void refusedTooLong();

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    qsizetype maxLength_;
};
