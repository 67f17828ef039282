/*
 * Keeps a stack of pages in which each push is a coroutine that waits until its page is closed. An
 * entry ties the page to its waiting push; closing goes through popPage, which stores the result
 * and then emits the signal that resumes the coroutine. Escape, Back and the mouse back button
 * close the top page with an invalid result.
 */
#include "app/components/page_stack.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <qcoro/qcorosignal.h>

// A pushed page and the signal its push() awaits.
struct PageStack::Entry : QObject {
    Q_OBJECT
public:
    QPointer<QWidget> page;
    QVariant result;
    bool done = false;
signals:
    void finished();
};

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("pageStack"));
}

PageStack::~PageStack() {
    // Pending push() calls finish with "no result" rather than hang when the window goes.
    for (auto& entry : entries_) {
        entry->done = true;
        emit entry->finished();
    }
}

void PageStack::setRootPage(QWidget* root) {
    insertWidget(0, root);
    setCurrentIndex(0);
}

QCoro::Task<QVariant> PageStack::push(QWidget* page) {
    // Shared with this coroutine, so the entry outlives its removal from entries_ and the result
    // can still be read.
    auto entry = std::make_shared<Entry>();
    entry->page = page;
    entries_.push_back(entry);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    emit pushed(page);
    // A slot on pushed may already have closed the page; finished would then have been emitted,
    // and waiting for it would never end.
    if (!entry->done) co_await qCoro(entry.get(), &Entry::finished);
    co_return entry->result;
}

bool PageStack::pop(const QVariant& result) {
    if (entries_.empty()) return false;
    return popPage(entries_.back()->page, result);
}

bool PageStack::popPage(QWidget* page, const QVariant& result) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->page != page) continue;
        // This copy keeps the entry alive after erase, which also invalidates the iterator.
        auto entry = *it;
        entries_.erase(it);
        removeWidget(page);
        // The last widget is the top page, so closing one further down leaves the top showing.
        setCurrentIndex(count() - 1);
        if (QWidget* top = currentWidget()) top->setFocus();
        emit popped(page);
        // Deferred, since the page may be closing itself from one of its own handlers.
        page->deleteLater();
        // Result and flag are set before the signal, because the resumed push reads the result.
        entry->result = result;
        entry->done = true;
        emit entry->finished();
        return true;
    }
    return false;
}

QWidget* PageStack::topPage() const {
    return entries_.empty() ? nullptr : entries_.back()->page.data();
}

PageStack* PageStack::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(w)) return stack;
    }
    return nullptr;
}

void PageStack::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        pop();  // the main screen refuses: pop() does nothing on the root
        event->accept();
        return;
    }
    QStackedWidget::keyPressEvent(event);
}

void PageStack::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        pop();
        event->accept();
        return;
    }
    QStackedWidget::mousePressEvent(event);
}

#include "page_stack.moc"
