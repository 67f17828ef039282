#pragma once

#include <QString>

// The connection switch's failure message as the user sees it: the error's text form without
// its leading "Exception: "; any other text is shown unchanged.
class ToggleErrorText {
public:
    static QString forDisplay(const QString& errorText);
};
