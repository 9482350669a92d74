#include "frmconfig.h"

#include "colors.h"
#include "fonts.h"
#include "programstate.h"
#include "qserialportlink.h"
#include "settingsstore.h"
#include "twips.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int PortCount = 4;

} // namespace

FrmConfig::FrmConfig(ProgramState &state, SerialLink *mscTest, QWidget *parent)
    : QDialog(parent)
    , m_state(state)
    , m_mscTest(mscTest ? mscTest : new QSerialPortLink(this))
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Impostazione Porta"));
    setFixedSize(twipsSize(4260, 1545));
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
    m_cmdOK->setAutoDefault(false);
    m_cmdOK->setDefault(false);
    placeTwips(m_cmdOK, 90, 1050, 4155, 435);

    setTabOrder(m_cmbPorte, m_cmdOK);

    connect(m_cmbPorte, &QComboBox::currentIndexChanged, this, [this] {
        m_selectionTested = true;
        cmbPorte_Click();
    });
    // Picking the item already selected tests the port again, as after plugging a cable in.
    connect(m_cmbPorte, &QComboBox::activated, this, [this] {
        if (!m_selectionTested)
            cmbPorte_Click();
        m_selectionTested = false;
    });
    connect(m_cmdOK, &QPushButton::clicked, this, &FrmConfig::cmdOK_Click);

    Form_Load();
}

void FrmConfig::Form_Load()
{
    {
        const QSignalBlocker noSelectionYet(m_cmbPorte);
        m_cmbPorte->clear();
        for (int port = 1; port <= PortCount; ++port) {
            m_cmbPorte->addItem(QStringLiteral("Com %1:").arg(port, 2, 10, QLatin1Char('0')));
            m_cmbPorte->setItemData(port - 1, portDevicePath(port), Qt::ToolTipRole);
        }
        m_cmbPorte->setCurrentIndex(-1);
    }
    // A port number edited by hand outside 1..4 selects nothing; the test below then fails it.
    const int index =
        m_state.currentPort >= 1 && m_state.currentPort <= PortCount ? m_state.currentPort - 1 : -1;
    m_cmbPorte->setCurrentIndex(index);
    m_selectionTested = false;
    TestPort();
}

void FrmConfig::cmbPorte_Click()
{
    m_state.currentPort = static_cast<qint16>(m_cmbPorte->currentIndex() + 1);
    TestPort();
}

void FrmConfig::TestPort()
{
    if (m_mscTest->isOpen())
        m_mscTest->close();
    m_mscTest->selectPort(m_state.currentPort);
    if (m_mscTest->open()) {
        m_lblTest->setText(PortAvailable);
        m_lblTest->setToolTip(QString());
        setForeColor(m_lblTest, BgrGreen, QPalette::WindowText);
    } else {
        m_lblTest->setText(PortNotAvailable);
        setForeColor(m_lblTest, BgrRed, QPalette::WindowText);
        m_lblTest->setToolTip(m_mscTest->lastErrorString());
        m_state.currentPort = 0;
    }
    m_mscTest->close();
}

void FrmConfig::cmdOK_Click()
{
    if (m_state.currentPort < 1)
        return;
    SettingsStore::writeValue(ApplicationName, QStringLiteral("CONFIG"), QStringLiteral("Port"),
                              QString::number(m_state.currentPort));
    accept();
}
