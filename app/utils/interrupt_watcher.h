#pragma once

#include <QObject>
#include <memory>

// Brings Ctrl-C (and SIGTERM, or the console's close on Windows) into the Qt event loop as
// interrupted(), so the program ends through its ordinary teardown. One per process.
class InterruptWatcher : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

signals:
    void interrupted();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};
