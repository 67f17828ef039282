/*
 * Builds a zero-height spacer that lets mouse events through to whatever lies beneath.
 */
#include "app/components/safe_area_top.h"

SafeAreaTop::SafeAreaTop(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("safeAreaTop"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(0);
}
