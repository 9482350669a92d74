#include "devicewaiter.h"

#include "nativepath.h"
#include "serialdevices.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

// Links are followed: a by-id link whose device is gone does not count.
bool leadsSomewhere(const QString &path)
{
    return NativePath::status(path).exists;
}

QString nearestExistingFolder(const QString &path)
{
    QString folder = NativePath::absolutePath(NativePath::folderOf(path));
    while (!NativePath::status(folder).isFolder) {
        const QString parent = NativePath::folderOf(folder);
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

} // namespace

DeviceWaiter::DeviceWaiter(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DeviceWaiter::check);
}

void DeviceWaiter::waitFor(const QString &path)
{
    cancel();
    m_path = path;
    // From the event loop, so that present() never fires inside the call that asked for it.
    QTimer::singleShot(0, this, &DeviceWaiter::check);
}

void DeviceWaiter::cancel()
{
    m_path.clear();
    const QStringList watched = m_watcher.directories();
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
}

QString DeviceWaiter::watchedFolder() const
{
    return m_watcher.directories().value(0);
}

void DeviceWaiter::check()
{
    if (m_path.isEmpty())
        return;
    // Watched before looking, so that a device appearing in between is not missed.
    const QString folder = nearestExistingFolder(m_path);
    if (watchedFolder() != folder) {
        const QStringList watched = m_watcher.directories();
        if (!watched.isEmpty())
            m_watcher.removePaths(watched);
        m_watcher.addPath(folder);
    }
    if (!leadsSomewhere(m_path))
        return;
    cancel();
    emit present();
}

QString stableDeviceName(const QString &path, const QString &byIdFolder)
{
    if (NativePath::absolutePath(NativePath::folderOf(path)) == QDir(byIdFolder).absolutePath())
        return path;
    const QString canonical = NativePath::canonicalPath(path);
    return canonical.isEmpty() ? path : stableLinks(byIdFolder).value(canonical, path);
}
