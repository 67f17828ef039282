#include "app/pages/log_viewer_page.h"

#include <QLabel>
#include <QVBoxLayout>

LogViewerPage::LogViewerPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("logViewerPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("日志"), this), 0, Qt::AlignCenter);
}
