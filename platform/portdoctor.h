// Why a serial adapter does not work on this computer, said with the command that fixes it.
#pragma once

#include "seriallink.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The user the checks speak for, with the groups this login really has.
struct UserIdentity {
    QString name;
    uint uid = 0;
    QList<uint> groups; // the running process's groups; a group joined since login is not here
    static UserIdentity current();
};

// The parts of the system the checks read (/sys, /dev, /proc, /etc/group, udev's rules and
// database), all under one root folder, so that a test can hand them a small tree instead.
class SystemView {
public:
    explicit SystemView(const QString &root = QStringLiteral("/"),
                        UserIdentity user = UserIdentity::current());

    const UserIdentity &user() const { return m_user; }
    // Where the system path /dev/ttyUSB0 is found in this view.
    QString hostPath(const QString &systemPath) const;
    // The system path a file of the view stands for.
    QString systemPath(const QString &hostPath) const;
    // The file's text without surrounding white space; empty when it cannot be read.
    QString readText(const QString &systemPath) const;
    QStringList entries(const QString &systemFolder) const;
    // What a symbolic link holds, as written; empty when the path is not a link.
    QString linkText(const QString &systemPath) const;
    // The system path of the file that path leads to; empty when it leads nowhere.
    QString resolve(const QString &systemPath) const;

private:
    QString m_root; // empty for the real system
    UserIdentity m_user;
};

enum class FindingKind {
    BrlttyClaims,       // a braille display rule takes this adapter when it is plugged in
    BrlttyRunning,      // the braille display daemon runs
    ModemManagerProbes, // ModemManager runs and may send AT commands into new ports
    NotInGroup,         // the user is not in the group that may open the device
    GroupNotYetActive,  // joined the group, but this login began before
    NoAccess,           // no group may open the device, only its owner
    HeldByProcess,      // another program has the device open
    NoByIdLink,         // the adapter has no name of its own in /dev/serial/by-id
    SharedByIdLink,     // two identical adapters without serial numbers share one name there
    SlowLatencyTimer,   // an FTDI chip holding bytes back for more than 1 ms
};

struct DoctorFinding {
    FindingKind kind;
    bool blocking = false; // stands in the way of using the device, not only slows or disturbs it
    QString text;          // what is wrong, in Italian
    QString fix;           // the command or step that fixes it, in Italian
};

struct ProcessHolder {
    int pid = 0;
    QString name;
};

// The outcome of opening a device as the program does.
struct OpenTrial {
    bool opened = false;
    LinkError error = LinkError::None;
    QString detail;
    std::optional<int> latencyTimerMs; // read while the port was open, where the driver has one
};
using OpenProbe = std::function<OpenTrial(const QString &devicePath)>;

struct SerialDeviceReport {
    QString name;       // ttyUSB0
    QString devicePath; // /dev/ttyUSB0
    QString driver;
    QString vendorId; // USB ids, empty for a port that is not on USB
    QString productId;
    QString serialNumber;
    QString manufacturer;
    QString product;
    QStringList byIdLinks;
    QStringList byPathLinks;
    QString group; // the group of the device file
    int portNumber = 0;
    std::optional<int> latencyTimerMs;
    std::optional<int> latencyTimerOpenMs; // the same while the program had the port open
    QList<ProcessHolder> holders;
    bool opens = false;
    QString openReason; // why it did not open; empty when it did
    QList<DoctorFinding> findings;

    // "FT232R USB UART (0403:6001), numero di serie A1B2C3D"
    QString description() const;
    // The name to write in the settings: the by-id link when it is the device's own, else the
    // by-path link, else the device path.
    QString stableLink() const;
};

struct PortReport {
    int number = 0;
    QString path;   // as the settings have it
    QString device; // the present device it leads to; empty when none
    bool confirmed = false;
    bool configured = false; // one of the ports the program is meant to use
    bool available = false;
    QString reason; // why it did not open; empty when it did
    QList<DoctorFinding> findings;
};

struct DoctorReport {
    QList<SerialDeviceReport> devices;
    QList<PortReport> ports;
    QList<DoctorFinding> findings; // the system's own, tied to no device
    // Nothing stands in the way of the configured ports: the confirmed one, or with none
    // confirmed the numbered ports that lead to a present device (at least one).
    bool usable = false;
};

// The serial devices with hardware behind them, by kernel name (ttyUSB0, ttyS0).
QStringList presentDeviceNames(const SystemView &system);

// Everything about one device but the open; name is the kernel name.
SerialDeviceReport examineSerialDevice(const SystemView &system, const QString &name);

// The processes that have devicePath (a system path) open.
QList<ProcessHolder> processesHolding(const SystemView &system, const QString &devicePath);

// Every present device and every numbered port (number -> path, as the settings have them);
// openDevice opens a path as the program would.
DoctorReport examineSerialPorts(const SystemView &system, const QMap<int, QString> &portPaths,
                                int confirmedPort, const OpenProbe &openDevice);

// Opens the device as the program does, and reads its latency timer while it is open; paths
// here and above are the view's own.
OpenTrial tryOpenDevice(const SystemView &system, const QString &devicePath);

// The finding that best tells why devicePath did not open, as "text: fix"; empty when none.
QString doctorNote(const SystemView &system, const QString &devicePath);

// A stable English key for each finding, for JSON.
QString findingKey(FindingKind kind);
