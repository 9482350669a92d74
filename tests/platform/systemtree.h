// A small copy of the parts of a Linux system the port checks read, laid out as the kernel and
// udev lay them out, in a temporary folder.
#pragma once

#include "portdoctor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

struct UsbAdapter {
    QString name;     // ttyUSB0
    QString usbPort;  // the USB device's sysfs name, 1-2
    QString driver;   // ftdi_sio, ch341-uart
    QString vendorId; // 0403
    QString productId;
    QString serialNumber; // empty: the chip has none
    QString manufacturer;
    QString product;
    int latencyTimerMs = 0; // 0: the driver has no latency timer
    QString byIdName;       // empty: no link in /dev/serial/by-id
    int minor = 0;
};

class SystemTree {
public:
    QString root() const { return m_dir.path(); }
    QString host(const QString &systemPath) const { return m_dir.path() + systemPath; }

    bool write(const QString &systemPath, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(host(systemPath)).absolutePath());
        QFile file(host(systemPath));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    bool link(const QString &systemPath, const QString &target)
    {
        QDir().mkpath(QFileInfo(host(systemPath)).absolutePath());
        return ::symlink(QFile::encodeName(target).constData(),
                         QFile::encodeName(host(systemPath)).constData()) == 0;
    }

    // The folders and links a USB-serial adapter gets from the kernel and udev.
    bool plug(const UsbAdapter &adapter)
    {
        const QString usb =
            QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + adapter.usbPort;
        const QString port =
            usb + QLatin1Char('/') + adapter.usbPort + QStringLiteral(":1.0/") + adapter.name;
        bool ok = write(usb + QStringLiteral("/idVendor"), adapter.vendorId.toUtf8() + '\n') &&
                  write(usb + QStringLiteral("/idProduct"), adapter.productId.toUtf8() + '\n') &&
                  write(usb + QStringLiteral("/manufacturer"), adapter.manufacturer.toUtf8()) &&
                  write(usb + QStringLiteral("/product"), adapter.product.toUtf8() + '\n');
        if (!adapter.serialNumber.isEmpty())
            ok = ok && write(usb + QStringLiteral("/serial"), adapter.serialNumber.toUtf8());
        if (adapter.latencyTimerMs > 0)
            ok = ok && write(port + QStringLiteral("/latency_timer"),
                             QByteArray::number(adapter.latencyTimerMs) + '\n');
        QDir().mkpath(host(QStringLiteral("/sys/bus/usb-serial/drivers/") + adapter.driver));
        ok =
            ok &&
            link(port + QStringLiteral("/driver"),
                 QStringLiteral("../../../../../../../bus/usb-serial/drivers/") + adapter.driver) &&
            write(port + QStringLiteral("/tty/") + adapter.name + QStringLiteral("/dev"),
                  QStringLiteral("188:%1\n").arg(adapter.minor).toUtf8()) &&
            link(port + QStringLiteral("/tty/") + adapter.name + QStringLiteral("/device"),
                 QStringLiteral("../../../") + adapter.name) &&
            link(QStringLiteral("/sys/class/tty/") + adapter.name,
                 QStringLiteral("../..") + port.mid(4) + QStringLiteral("/tty/") + adapter.name) &&
            write(QStringLiteral("/dev/") + adapter.name, {}) &&
            QFile::setPermissions(host(QStringLiteral("/dev/") + adapter.name),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::WriteGroup) &&
            link(QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:") +
                     adapter.usbPort.mid(2) + QStringLiteral(":1.0-port0"),
                 QStringLiteral("../../") + adapter.name);
        if (!adapter.byIdName.isEmpty())
            ok = ok && link(QStringLiteral("/dev/serial/by-id/") + adapter.byIdName,
                            QStringLiteral("../../") + adapter.name);
        return ok;
    }

    // A process as /proc shows it, with descriptors open on the given device paths.
    bool run(int pid, const QString &name, const QStringList &openDevices = {})
    {
        bool ok = write(QStringLiteral("/proc/%1/comm").arg(pid), name.toUtf8() + '\n');
        QDir().mkpath(host(QStringLiteral("/proc/%1/fd").arg(pid)));
        ok = ok && link(QStringLiteral("/proc/%1/fd/0").arg(pid), QStringLiteral("/dev/null"));
        for (qsizetype i = 0; i < openDevices.size(); ++i)
            ok = ok && link(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(i + 3), openDevices[i]);
        return ok;
    }

    // The group that owns the tree's device files, under the given name.
    bool groups(const QString &name, const QStringList &members)
    {
        const uint gid = QFileInfo(m_dir.path()).groupId();
        return write(QStringLiteral("/etc/group"), QStringLiteral("%1:x:%2:%3\n")
                                                       .arg(name)
                                                       .arg(gid)
                                                       .arg(members.join(QLatin1Char(',')))
                                                       .toUtf8());
    }

    uint deviceGroup() const { return QFileInfo(m_dir.path()).groupId(); }

private:
    QTemporaryDir m_dir;
};

// Someone who does not own the tree's files: only a group can let them open a device.
inline UserIdentity operatorUser(const QList<uint> &groups)
{
    UserIdentity user;
    user.name = QStringLiteral("operatore");
    user.uid = ::getuid() + 4242;
    user.groups = groups;
    return user;
}

inline const UsbAdapter Ftdi{QStringLiteral("ttyUSB0"),
                             QStringLiteral("1-2"),
                             QStringLiteral("ftdi_sio"),
                             QStringLiteral("0403"),
                             QStringLiteral("6001"),
                             QStringLiteral("A1B2C3D"),
                             QStringLiteral("FTDI"),
                             QStringLiteral("FT232R USB UART"),
                             16,
                             QStringLiteral("usb-FTDI_FT232R_USB_UART_A1B2C3D-if00-port0"),
                             0};

// Two CH340 adapters have no serial number: udev gives both the same by-id name, and the link
// leads to whichever came last.
inline const UsbAdapter Ch340First{QStringLiteral("ttyUSB1"),
                                   QStringLiteral("1-3"),
                                   QStringLiteral("ch341-uart"),
                                   QStringLiteral("1a86"),
                                   QStringLiteral("7523"),
                                   {},
                                   {},
                                   QStringLiteral("USB Serial"),
                                   0,
                                   {},
                                   1};
inline const UsbAdapter Ch340Second{QStringLiteral("ttyUSB2"),
                                    QStringLiteral("1-4"),
                                    QStringLiteral("ch341-uart"),
                                    QStringLiteral("1a86"),
                                    QStringLiteral("7523"),
                                    {},
                                    {},
                                    QStringLiteral("USB Serial"),
                                    0,
                                    QStringLiteral("usb-1a86_USB_Serial-if00-port0"),
                                    2};

// As the brltty package ships it: one line per braille display's USB id, CH340 among them.
inline const QByteArray BrlttyRules =
    "# Device: 1A86:7523\n"
    "# Baum [NLS eReader Zoomax (20 cells)]\n"
    "ENV{PRODUCT}==\"1a86/7523/*\", "
    "ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", GOTO=\"brltty_usb_run\"\n"
    "# Device: 1C71:C005\n"
    "ENV{PRODUCT}==\"1c71/c005/*\", "
    "ENV{BRLTTY_BRAILLE_DRIVER}=\"hw\", GOTO=\"brltty_usb_run\"\n";
