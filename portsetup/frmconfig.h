// The port dialog: pick COM1 to COM4, see whether it opens, keep the choice.
#pragma once

#include "portdoctor.h"
#include "serialdevices.h"

#include <QDialog>

#include <chrono>
#include <functional>

class AdapterFinder;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class SerialLink;

class FrmConfig : public QDialog {
    Q_OBJECT
public:
    using DeviceLister = std::function<QList<SerialDevice>()>;

    // currentPort is the program's port, which the dialog shows and changes (0: none).
    // mscTest is the link the availability test opens; the dialog makes its own when none is given.
    explicit FrmConfig(qint16 &currentPort, SerialLink *mscTest = nullptr,
                       QWidget *parent = nullptr);
    // listDevices stands in for the system's list of present serial devices.
    FrmConfig(qint16 &currentPort, SerialLink *mscTest, DeviceLister listDevices,
              QWidget *parent = nullptr);

    // Where the adapter finder and the reasons for a refusal look at the system.
    void setSystemView(const SystemView &system) { m_system = system; }
    void setFindTimeLimit(std::chrono::milliseconds limit) { m_findTimeLimit = limit; }

    static inline const QString PortAvailable = QStringLiteral("Porta Disponibile!");
    static inline const QString PortNotAvailable = QStringLiteral("Porta Non Disponibile!");

signals:
    // A message box told the operator this.
    void operatorInformed(const QString &text, const QString &explanation);

private:
    void Form_Load();
    void cmbPorte_Click();
    void cmdOK_Click();
    void TestPort();
    void cmdTrova_Click();
    void adapterFound(const SerialDeviceReport &device);
    void endFind();

    QString portToolTip(int port) const;
    void setVerdictToolTip(const QString &text);
    void inform(const QString &text, const QString &explanation, QWidget *parent);

    qint16 &m_currentPort;
    SerialLink *m_mscTest = nullptr;
    DeviceLister m_listDevices;
    QList<SerialDevice> m_devices;
    QComboBox *m_cmbPorte = nullptr;
    QLabel *m_lblTest = nullptr;
    QPushButton *m_cmdOK = nullptr;
    QPushButton *m_cmdTrova = nullptr;
    SystemView m_system;
    AdapterFinder *m_finder = nullptr;
    QMessageBox *m_findBox = nullptr;
    std::chrono::milliseconds m_findTimeLimit;
    bool m_selectionTested = false;
    int m_testedPort = 0; // the port of the last test that had one to open
    QString m_testReason; // why that test failed, for the operator; empty when it passed
};
