#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace norvi::test {

// Records what QDesktopServices hands to the desktop's browser, for
// QDesktopServices::setUrlHandler(scheme, &recorder, "openUrl").
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl& url);
};

}  // namespace norvi::test
