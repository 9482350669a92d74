// Runs the k7sim receiver emulator for a test and tells the device path it offers.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class K7SimProcess {
public:
    explicit K7SimProcess(const QStringList &arguments);
    ~K7SimProcess();
    K7SimProcess(const K7SimProcess &) = delete;
    K7SimProcess &operator=(const K7SimProcess &) = delete;

    static QString executablePath();
    // What k7sim holds without a memory file: alarm 30 s, strips 1 to 4096, high tones, "Z".
    static QByteArray defaultMemory();

    // Starts k7sim and waits for the device path on its first output line.
    bool start();
    QString devicePath() const { return m_devicePath; }
    QString errorString() const { return m_errorString; }
    // Presses the emulated receiver's RESET key: it sends its ready stream again.
    void pressReset();
    // Asks it to stop (as on SIGTERM) and waits until it has.
    bool stop();
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QStringList m_arguments;
    QString m_devicePath;
    QString m_errorString;
};
