// Waits, without polling, until a device path exists again: an adapter plugged back in.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

class DeviceWaiter : public QObject {
    Q_OBJECT
public:
    explicit DeviceWaiter(QObject *parent = nullptr);

    // Emits present() once the path leads to something; at the next event when it already does.
    void waitFor(const QString &path);
    void cancel();
    bool waiting() const { return !m_path.isEmpty(); }
    // The folder being watched: the path's own folder, or its nearest ancestor that exists.
    QString watchedFolder() const;

signals:
    void present();

private:
    void check();

    QString m_path;
    QFileSystemWatcher m_watcher;
};

// The name that survives another USB socket: the device's link in byIdFolder when it has one,
// else the path itself.
QString stableDeviceName(const QString &path, const QString &byIdFolder);
