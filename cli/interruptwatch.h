// Ctrl+C and SIGTERM delivered as a Qt signal, so they are handled between two events.
#pragma once

#include <QObject>

class QSocketNotifier;

class InterruptWatch : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

signals:
    void interrupted();

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
