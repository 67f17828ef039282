#include "app/pages/log_viewer_page.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/components/hover_icon_button.h"
#include "app/components/log_text_view.h"
#include "app/components/page_look.h"
#include "app/components/progress_ring.h"
#include "app/components/settings_icon.h"
#include "app/components/title_bar.h"
#include "app/logging/logger_service.h"

namespace {
// Drawn as the screens' other icon buttons, not as a glyph some font may lack.
class RefreshIcon : public HoverIconButton {
public:
    explicit RefreshIcon(std::function<void()> onTap)
        : HoverIconButton(QStringLiteral("refresh"), std::move(onTap), SettingsIcon::kDefaultIconColor,
                          SettingsIcon::kDefaultHoverColor, nullptr) {
        setObjectName(QStringLiteral("refreshButton"));
        setToolTip(QStringLiteral("刷新"));
    }
};

LogViewerPage::Reader& testReader() {
    static LogViewerPage::Reader reader;
    return reader;
}
}  // namespace

void LogViewerPage::setReaderForTesting(Reader reader) {
    testReader() = std::move(reader);
}

LogViewerPage::LogViewerPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("logViewerPage"));
    PageLook::apply(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new TitleBar(QStringLiteral("日志"), this);
    title->addAction(new RefreshIcon([this] { reload(); }));
    layout->addWidget(title);

    body_ = new QStackedWidget(this);
    busy_ = new QWidget(body_);
    auto* busyLayout = new QVBoxLayout(busy_);
    busyLayout->addWidget(ProgressRing::busyIndicator(busy_), 0, Qt::AlignCenter);
    body_->addWidget(busy_);
    text_ = new LogTextView(body_);
    // A white rounded card, as the home page's; the padding keeps the text's square viewport
    // inside the rounded corners.
    text_->setStyleSheet(
        QStringLiteral("#logText { background: white; border: 1px solid #E8F5E9;"
                       " border-radius: 12px; padding: 6px; }"));
    body_->addWidget(text_);
    empty_ = new QLabel(QStringLiteral("暂无日志"), body_);
    empty_->setObjectName(QStringLiteral("emptyLabel"));
    empty_->setAlignment(Qt::AlignCenter);
    body_->addWidget(empty_);
    auto* margins = new QVBoxLayout;
    margins->setContentsMargins(12, 4, 12, 12);
    margins->addWidget(body_);
    layout->addLayout(margins, 1);

    // Keys reach the text at once (Ctrl+A, Ctrl+C, Page Down) when the page gets the focus.
    setFocusProxy(text_);
    reload();
}

bool LogViewerPage::isReading() const {
    return body_->currentWidget() == busy_;
}

QCoro::Task<void> LogViewerPage::reload() {
    const quint64 mine = ++reading_;
    // The old text goes now: holding it while the next one is read would double the memory.
    text_->setText(QByteArray());
    body_->setCurrentWidget(busy_);
    QPointer<LogViewerPage> self(this);
    // Named, not a co_await inside ?: which GCC 12 miscompiles.
    QCoro::Task<QByteArray> reading = testReader() ? testReader()() : LoggerService::getAllLogContentUtf8();
    QByteArray text = co_await std::move(reading);
    if (!self || mine != reading_) co_return;
    if (text.isEmpty()) {
        body_->setCurrentWidget(empty_);
    } else {
        text_->setText(std::move(text));
        body_->setCurrentWidget(text_);
    }
    emit readingShown();
}
