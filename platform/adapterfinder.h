// Finds the operator's adapter by watching it be unplugged and plugged in again, without polling.
#pragma once

#include "portdoctor.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

Q_DECLARE_METATYPE(SerialDeviceReport)

class AdapterFinder : public QObject {
    Q_OBJECT
public:
    // How long the operator has to unplug the adapter and plug it in again.
    static constexpr std::chrono::milliseconds DefaultTimeLimit{std::chrono::seconds(120)};
    // udev makes the /dev/serial links just after the device file: they are waited for this long.
    static constexpr std::chrono::milliseconds DefaultLinkWait{std::chrono::seconds(2)};

    explicit AdapterFinder(const SystemView &system = SystemView(), QObject *parent = nullptr);

    void setLinkWait(std::chrono::milliseconds wait) { m_linkWait = wait; }
    // Starts watching; the devices present now are the ones that may go and come back.
    void start(std::chrono::milliseconds timeLimit = DefaultTimeLimit);
    void cancel();
    bool running() const { return m_running; }

signals:
    void deviceGone(const QString &devicePath);
    // A device appeared (came back, or was plugged in for the first time).
    void found(const SerialDeviceReport &device);
    void timedOut();

private:
    void look();
    void watchFolders();
    void report();
    QSet<QString> serialDeviceNames() const;

    SystemView m_system;
    QFileSystemWatcher m_watcher;
    QTimer m_timeLimit;
    QTimer m_linkTimer;
    std::chrono::milliseconds m_linkWait = DefaultLinkWait;
    QSet<QString> m_present;
    QString m_appeared; // the device name waiting for its links
    bool m_running = false;
};
