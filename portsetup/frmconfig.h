// The port dialog: pick COM1 to COM4, see whether it opens, keep the choice.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class SerialLink;
struct ProgramState;

class FrmConfig : public QDialog {
    Q_OBJECT
public:
    // mscTest is the link the availability test opens; the dialog makes its own when none is given.
    explicit FrmConfig(ProgramState &state, SerialLink *mscTest = nullptr,
                       QWidget *parent = nullptr);

    static inline const QString PortAvailable = QStringLiteral("Porta Disponibile!");
    static inline const QString PortNotAvailable = QStringLiteral("Porta Non Disponibile!");

private:
    void Form_Load();
    void cmbPorte_Click();
    void cmdOK_Click();
    void TestPort();

    ProgramState &m_state;
    SerialLink *m_mscTest = nullptr;
    QComboBox *m_cmbPorte = nullptr;
    QLabel *m_lblTest = nullptr;
    QPushButton *m_cmdOK = nullptr;
    bool m_selectionTested = false;
};
