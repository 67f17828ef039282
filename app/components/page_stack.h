#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

// The window's navigation: the main screen at the bottom, pages pushed on top of it. A pushed
// page is owned by the stack until it is popped; push() completes with the value the page was
// popped with (an invalid QVariant for a back action). The root page is never popped.
// UI thread only.
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);
    ~PageStack() override;

    // Sets the page at the bottom (once, before any push).
    void setRootPage(QWidget* root);
    // Shows `page` on top and takes ownership; completes when it is popped.
    QCoro::Task<QVariant> push(QWidget* page);
    // Closes the top page with `result`. False when only the root is shown.
    bool pop(const QVariant& result = {});
    // Closes `page` with `result` when it is on the stack (a page closing itself).
    bool popPage(QWidget* page, const QVariant& result = {});
    QWidget* topPage() const;
    int depth() const { return static_cast<int>(entries_.size()); }

    // The stack that holds `widget`, or nullptr.
    static PageStack* of(const QWidget* widget);

signals:
    void pushed(QWidget* page);
    void popped(QWidget* page);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Entry;
    std::vector<std::shared_ptr<Entry>> entries_;
};
