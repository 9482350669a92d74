/*
 * The port dialog lists Com 01: to Com 04:, tests each selection by opening and closing the test
 * link, and shows a green or red verdict whose tooltip gives the reason. currentPort is the
 * caller's variable, held by reference: the dialog writes the selection into it and sets it to 0
 * when the test fails. Form_Load numbers newly present devices, refills the list and tests the
 * stored port, and the list's signals test each later pick through cmbPorte_Click. Trova
 * adattatore runs an AdapterFinder under a cancellable box until an adapter is unplugged and
 * replugged or time runs out, then numbers and selects it.
 */
#include "frmconfig.h"

#include "adapterfinder.h"
#include "colors.h"
#include "displaypath.h"
#include "fonts.h"
#include "portopenreason.h"
#include "qserialportlink.h"
#include "settingsstore.h"
#include "twips.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

// Delegates to the full constructor with the system's present devices as the lister.
FrmConfig::FrmConfig(qint16 &currentPort, SerialLink *mscTest, QWidget *parent)
    : FrmConfig(
          currentPort, mscTest, [] { return presentSerialDevices(); }, parent)
{
}

// A link created here is parented to the dialog, so Qt deletes it with the dialog.
FrmConfig::FrmConfig(qint16 &currentPort, SerialLink *mscTest, DeviceLister listDevices,
                     QWidget *parent)
    : QDialog(parent)
    , m_currentPort(currentPort)
    , m_mscTest(mscTest ? mscTest : new QSerialPortLink(this))
    , m_listDevices(std::move(listDevices))
    , m_findTimeLimit(AdapterFinder::DefaultTimeLimit)
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Impostazione Porta"));
    // Twips round to the nearest pixel: 4260 gives (4260 + 7) / 15 = 284 and 2025 gives 135, so
    // the dialog is 284 by 135 pixels.
    setFixedSize(twipsSize(4260, 2025));
    setFont(arialFont(7.5));

    auto *label1 = new QLabel(QStringLiteral("Porta COM da utilizzare:"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    placeTwips(label1, 90, 60, 1755, 285);

    m_cmbPorte = new QComboBox(this);
    m_cmbPorte->setObjectName(QStringLiteral("cmbPorte"));
    m_cmbPorte->setEditable(false);
    placeTwips(m_cmbPorte, 1890, 30, 2295, 315);
    label1->setBuddy(m_cmbPorte);

    m_lblTest = new QLabel(this);
    m_lblTest->setObjectName(QStringLiteral("lblTest"));
    m_lblTest->setAlignment(Qt::AlignCenter);
    m_lblTest->setWordWrap(true);
    m_lblTest->setFont(arialFont(20.25));
    placeTwips(m_lblTest, 90, 390, 4125, 615);

    m_cmdOK = new QPushButton(QStringLiteral("Conferma selezione"), this);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // With neither flag set, Enter pressed in the dialog does not confirm the choice.
    m_cmdOK->setAutoDefault(false);
    m_cmdOK->setDefault(false);
    placeTwips(m_cmdOK, 90, 1050, 4155, 435);

    m_cmdTrova = new QPushButton(QStringLiteral("Trova adattatore..."), this);
    m_cmdTrova->setObjectName(QStringLiteral("cmdTrova"));
    m_cmdTrova->setAutoDefault(false);
    placeTwips(m_cmdTrova, 90, 1530, 4155, 435);

    setTabOrder(m_cmbPorte, m_cmdOK);
    setTabOrder(m_cmdOK, m_cmdTrova);

    // The flag tells the activated handler, which follows when the operator picks an item, that
    // this selection was already tested.
    connect(m_cmbPorte, &QComboBox::currentIndexChanged, this, [this] {
        m_selectionTested = true;
        cmbPorte_Click();
    });
    // Picking the item already selected tests the port again, as after plugging a cable in.
    connect(m_cmbPorte, &QComboBox::activated, this, [this] {
        // Only a pick that left the index unchanged reaches the test from here.
        if (!m_selectionTested)
            cmbPorte_Click();
        // Cleared so the next pick of the same item tests again.
        m_selectionTested = false;
    });
    connect(m_cmdOK, &QPushButton::clicked, this, &FrmConfig::cmdOK_Click);
    connect(m_cmdTrova, &QPushButton::clicked, this, &FrmConfig::cmdTrova_Click);

    Form_Load();
}

void FrmConfig::Form_Load()
{
    // An adapter plugged in since the last look gets its number before the list shows it.
    m_devices = m_listDevices();
    numberSerialPorts(m_devices);
    {
        // Without the blocker, clearing and refilling would fire currentIndexChanged and run a
        // test for each change; the blocker ends with the braces, before the real selection.
        const QSignalBlocker noSelectionYet(m_cmbPorte);
        m_cmbPorte->clear();
        for (int port = FirstPortNumber; port <= LastPortNumber; ++port) {
            // Two digits with a leading zero: port 3 shows as "Com 03:".
            m_cmbPorte->addItem(QStringLiteral("Com %1:").arg(port, 2, 10, QLatin1Char('0')));
            // Item indexes run from 0, so port p sits at index p minus FirstPortNumber.
            m_cmbPorte->setItemData(port - FirstPortNumber, portToolTip(port), Qt::ToolTipRole);
        }
        // Starting from no selection makes the setCurrentIndex below a real change, so the handler
        // tests the stored port.
        m_cmbPorte->setCurrentIndex(-1);
    }
    // A port number edited by hand outside 1..4 selects nothing; the test below then fails it.
    const int index = isPortNumber(m_currentPort) ? m_currentPort - FirstPortNumber : -1;
    // Qt reports a change even from no selection to no selection; the handler runs on a real one.
    if (index != m_cmbPorte->currentIndex())
        m_cmbPorte->setCurrentIndex(index);
    // The handler above may have set the flag; cleared so the operator's first pick is handled as
    // new.
    m_selectionTested = false;
    // When the handler has already tested and failed the stored port, m_currentPort is now 0, and
    // this is the second test that TestPort recognises and keeps the first reason for.
    TestPort();
}

// The tooltip is chosen in order: a path that cannot be used, a listed device with or without its
// description, on Unix an existing node outside ttyS, and otherwise no device.
QString FrmConfig::portToolTip(int port) const
{
    const QString path = portDevicePath(port);
    if (path.isEmpty() || isGarbledDevicePath(path))
        return QStringLiteral("Nessun dispositivo: il percorso scritto nelle impostazioni per "
                              "questa porta non è valido.");
    const QString shownPath = displayDevicePath(path);
    // Looks in the list taken in Form_Load, so a device plugged in since then is not found here.
    if (const SerialDevice *device = findSerialDevice(m_devices, path)) {
        if (device->description.isEmpty())
            return QStringLiteral("%1\nPorta seriale presente.").arg(shownPath);
        return QStringLiteral("%1\n%2").arg(shownPath, device->description);
    }
#ifdef Q_OS_UNIX
    // The system lists every serial device with hardware behind it; ttyS nodes it leaves out
    // are empty sockets, while pseudo-terminals and the like are never listed.
    static const QRegularExpression onBoard(QStringLiteral("^/dev/ttyS\\d+$"));
    if (QFileInfo::exists(path) && !onBoard.match(path).hasMatch())
        return QStringLiteral("%1\nDispositivo presente, senza descrizione.").arg(shownPath);
#endif
    return QStringLiteral("%1\nNessun dispositivo collegato a questo numero.").arg(shownPath);
}

void FrmConfig::cmbPorte_Click()
{
    // An index of -1 gives a number below the first port, which TestPort treats as no port and
    // fails.
    m_currentPort = static_cast<qint16>(m_cmbPorte->currentIndex() + FirstPortNumber);
    TestPort();
}

void FrmConfig::TestPort()
{
    // Copied because the failure branch sets m_currentPort to 0 while the port number is still
    // needed.
    const int port = m_currentPort;
    // Closed first so the newly selected port takes effect on the open that follows.
    if (m_mscTest->isOpen())
        m_mscTest->close();
    m_mscTest->selectPort(port);
    const bool opened = m_mscTest->open();
    // portDevicePath is asked only for numbers 1 to 4; any other port gets an empty path.
    const QString devicePath = isPortNumber(port) ? portDevicePath(port) : QString();
    if (opened) {
        m_testedPort = port;
        m_testReason.clear();
        m_lblTest->setText(PortAvailable);
        setForeColor(m_lblTest, BgrGreen, QPalette::WindowText);
        setVerdictToolTip(QStringLiteral("Il dispositivo %1 si apre correttamente.")
                              .arg(displayDevicePath(devicePath)));
    } else {
        // The load tests a stored port twice, the second time with the number the first failure
        // cleared: the first test's reason is the one that tells the operator something.
        const bool retestOfFailure = port < 1 && m_testedPort >= 1 &&
                                     m_testedPort == m_cmbPorte->currentIndex() + FirstPortNumber &&
                                     !m_testReason.isEmpty();
        if (!retestOfFailure) {
            m_testedPort = port;
            m_testReason = portOpenReason(m_mscTest->lastError(), port, devicePath,
                                          m_mscTest->lastErrorString());
            // What the system does to the device (brltty, a group, another program) and the fix.
            if (const QString note = doctorNote(m_system, devicePath); !note.isEmpty())
                m_testReason += QLatin1Char(' ') + note;
        }
        m_lblTest->setText(PortNotAvailable);
        setForeColor(m_lblTest, BgrRed, QPalette::WindowText);
        setVerdictToolTip(m_testReason);
        // The caller's variable now reads 0, so a confirm does nothing but show the reason.
        m_currentPort = 0;
    }
    // The test only checks that the port opens; the port is never left held by the dialog.
    m_mscTest->close();
}

void FrmConfig::setVerdictToolTip(const QString &text)
{
    // As rich text the tooltip wraps, so a long reason stays on the screen.
    m_lblTest->setToolTip(QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()));
}

void FrmConfig::cmdOK_Click()
{
    // Covers both no selection and a failed test, since a failure sets the port to 0.
    if (m_currentPort < 1) {
        // Nothing picked yet: the verdict's tooltip already says so.
        if (m_cmbPorte->currentIndex() >= 0)
            inform(PortNotAvailable, m_testReason, this);
        return;
    }
    // On failure the dialog still accepts: the choice holds in the caller's variable for this run
    // only.
    if (!writeConfirmedPort(m_currentPort)) {
        // Shown over the main window, since this dialog closes now as any confirm does.
        inform(QStringLiteral("Impossibile salvare la scelta della porta."),
               QStringLiteral("Il file delle impostazioni %1 non si può scrivere: la porta %2 "
                              "resta in uso solo fino alla chiusura del programma.")
                   .arg(displayDevicePath(SettingsStore::filePath(ApplicationName)),
                        m_cmbPorte->currentText()),
               parentWidget());
    }
    accept();
}

void FrmConfig::inform(const QString &text, const QString &explanation, QWidget *parent)
{
    // Opened rather than run, so this returns at once; WA_DeleteOnClose makes the box delete
    // itself when dismissed.
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("msgPortSetup"));
    box->setInformativeText(explanation);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Emitted while the box is still showing, since open does not wait.
    emit operatorInformed(text, explanation);
}

void FrmConfig::cmdTrova_Click()
{
    // Any previous search ends first, so at most one finder and one box exist.
    endFind();
    m_finder = new AdapterFinder(m_system, this);
    m_findBox = new QMessageBox(QMessageBox::Information, windowTitle(),
                                QStringLiteral("Scollegare l'adattatore e ricollegarlo."),
                                QMessageBox::Cancel, this);
    m_findBox->setObjectName(QStringLiteral("msgFindAdapter"));
    m_findBox->button(QMessageBox::Cancel)->setText(QStringLiteral("Annulla"));
    // duration_cast truncates: a limit of 15500 ms shows as 15 s.
    m_findBox->setInformativeText(
        QStringLiteral("Il programma riconosce l'adattatore che viene scollegato e ricollegato "
                       "entro %1 s.")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(m_findTimeLimit).count()));
    // Annulla, Esc or closing the box ends the search.
    connect(m_findBox, &QMessageBox::finished, this, &FrmConfig::endFind);
    // The box follows the search: once the adapter disappears it asks for it back.
    connect(m_finder, &AdapterFinder::deviceGone, this, [this](const QString &path) {
        m_findBox->setInformativeText(
            QStringLiteral("Scollegato: %1. Ora ricollegarlo.").arg(displayDevicePath(path)));
    });
    connect(m_finder, &AdapterFinder::found, this, &FrmConfig::adapterFound);
    connect(m_finder, &AdapterFinder::timedOut, this, [this] {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(m_findTimeLimit).count();
        // The search box closes before the warning opens over the dialog.
        endFind();
        inform(QStringLiteral("Nessun adattatore trovato."),
               QStringLiteral("Nessun adattatore è stato scollegato e ricollegato entro %1 s.")
                   .arg(seconds),
               this);
    });
    m_finder->start(m_findTimeLimit);
    m_findBox->open();
}

void FrmConfig::endFind()
{
    if (m_finder) {
        // deleteLater because endFind also runs from the finder's own found and timedOut signals,
        // while it is still emitting them.
        m_finder->cancel();
        m_finder->deleteLater();
        m_finder = nullptr;
    }
    if (m_findBox) {
        // Taken out of the member first: close() emits finished, which calls endFind again, and
        // that call then finds nothing left to close.
        QMessageBox *box = m_findBox;
        m_findBox = nullptr; // closing it finishes it, which comes back here
        box->close();
        box->deleteLater();
    }
}

void FrmConfig::adapterFound(const SerialDeviceReport &device)
{
    endFind();
    // Paths from the report are mapped through the system view before they are used or shown.
    const QString devicePath = m_system.hostPath(device.devicePath);
    const QString link = m_system.hostPath(device.stableLink());
    // A one-device list, so only this adapter can be given a number; entries already in [PORTS]
    // are never changed.
    const QList<SerialDevice> found{{devicePath, link, device.description()}};
    numberSerialPorts(found);
    // This also refills the list and retests the stored port.
    Form_Load(); // the tooltips learn the new number
    // Comparing canonical paths matches a [PORTS] entry written as the stable link with the node
    // it resolves to: if COM2 holds the link, number becomes 2.
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    int number = 0;
    for (int port = FirstPortNumber; port <= LastPortNumber && number == 0; ++port)
        if (!target.isEmpty() && QFileInfo(portDevicePath(port)).canonicalFilePath() == target)
            number = port;
    QString explanation = displayDevicePath(devicePath);
    if (!device.description().isEmpty())
        explanation += QStringLiteral(", ") + device.description();
    // The stable link is shown only when it differs from the device node.
    if (link != devicePath)
        explanation += QStringLiteral(", ") + displayDevicePath(link);
    if (number == 0) {
        inform(QStringLiteral("Adattatore trovato, senza numero di porta."),
               explanation + QStringLiteral(". I numeri da Com 01: a Com 04: sono tutti presi: "
                                            "cancellare una riga COMn= della sezione [PORTS] "
                                            "delle impostazioni per liberarne uno."),
               this);
        return;
    }
    // When this changes the selection, the combo handler tests the new port before the message
    // shows.
    m_cmbPorte->setCurrentIndex(number - FirstPortNumber);
    inform(QStringLiteral("Adattatore trovato: %1").arg(m_cmbPorte->currentText()),
           explanation + QLatin1Char('.'), this);
}
