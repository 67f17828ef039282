/*
 * Appends each URL in the order received, duplicates included.
 */
#include "tests/support/url_recorder.h"

namespace norvi::test {

void UrlRecorder::openUrl(const QUrl& url) {
    urls << url;
}

}  // namespace norvi::test
