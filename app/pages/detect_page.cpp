#include "app/pages/detect_page.h"

#include <QLabel>
#include <QVBoxLayout>

DetectPage::DetectPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("detectPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("检测"), this), 0, Qt::AlignCenter);
}
