#include "app/components/app_font.h"

#include <QStringList>

QFont AppFont::withChineseFamily(QFont base) {
    base.setFamilies({base.family(), QStringLiteral("Noto Sans CJK SC")});
    return base;
}
