#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>

// The tab bar under the main screen's two tabs: "加速" (lightning) and "检测" (shield). The
// highlighted item is drawn at full strength, the other at half opacity. A tap reports the
// item's index through onTap, also for the item already highlighted. UI thread only.
class BottomNavigate : public QWidget {
    Q_OBJECT
public:
    using OnTap = std::function<void(int index)>;
    static constexpr int kHeight = 64;

    BottomNavigate(int currentIndex, OnTap onTap, QWidget* parent = nullptr);

    int currentIndex() const { return currentIndex_; }
    // Re-reads the highlighted index (what a rebuild passes in).
    void setCurrentIndex(int index);
    // The opacity item `index` is drawn with: 1.0 highlighted, 0.5 otherwise.
    qreal itemOpacity(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Item;
    int currentIndex_;
    OnTap onTap_;
    Item* items_[2];
};
