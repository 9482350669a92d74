// The main window: toolbar, the three work-area screens and the parameter fields.
#pragma once

#include "configimage.h"
#include "toolbarphase.h"

#include <QHash>
#include <QWidget>

#include <functional>

class ArchiveMenu;
class QAction;
class QGroupBox;
class QFrame;
class QLabel;
class ParameterEntry;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QTime;
class QTimer;
class QToolBar;
struct ProgramState;

class FrmK7 : public QWidget {
    Q_OBJECT
public:
    explicit FrmK7(ProgramState &state, QWidget *parent = nullptr);

    static inline const QString KeyConfig = QStringLiteral("CONFIG");
    static inline const QString KeyLoad = QStringLiteral("LOAD");
    static inline const QString KeySave = QStringLiteral("SAVE");
    static inline const QString KeyEnd = QStringLiteral("END");
    static inline const QString KeyArchive = QStringLiteral("ARCHIVE");

    static inline const QString ResetPrompt = QStringLiteral(
        "Collegare l'apparato e premere il tasto RESET oppure uscire dall'applicazione");

    QAction *toolbarButton(const QString &key) const { return m_buttons.value(key); }
    void applyEnablement(const ToolbarEnablement &enablement);

    // Image -> fields, then uncover the parameter frame.
    void DisplayData();
    ParameterTexts parameterTexts() const;
    // The parameters are on screen and differ from what was last shown in them.
    bool parametersEdited() const;
    // What is on screen now counts as unedited (it was just saved).
    void rememberParametersAsShown() { m_displayedTexts = parameterTexts(); }

    // Image files and earlier configurations, at the toolbar's far end.
    ArchiveMenu *archiveMenu() const { return m_archiveMenu; }

    void showIdleScreen();
    void showPrompt(const QString &caption);
    void showParameterScreen();
    void setPromptCaption(const QString &caption);
    void setPromptColor(quint32 bgr);

    // A quiet line on the idle screen saying when the receiver was last written.
    void showWriteConfirmation(const QTime &writtenAt);
    void hideWriteConfirmation();

    // A warning under the parameters that stays until the next read or the idle screen.
    void showNote(const QString &text);
    void hideNote();

    // The prompt alternates red and blue while a transfer runs.
    void startBlink();
    void stopBlink();

    // Bytes done of a transfer under the prompt; hidden while waiting for the receiver.
    void showTransferProgress(int done, int total);
    void hideTransferProgress();

    // Asked before the window closes; a false answer keeps it open.
    void setCloseGuard(std::function<bool()> guard) { m_closeGuard = std::move(guard); }

    QLineEdit *parameterBox(ParameterField field) const;
    ParameterEntry *parameterEntry() const { return m_parameterEntry; }

    static constexpr int BlinkIntervalMs = 500;

signals:
    void toolbarButtonClicked(const QString &key);
    void imageFileDropped(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildToolbar();
    void buildWorkArea();
    void Form_Load();
    void tmrBlink_Timer();
    void coverParameters();

    ProgramState &m_state;
    QToolBar *m_tlbMain = nullptr;
    QHash<QString, QAction *> m_buttons;
    QAction *m_archiveButton = nullptr;
    ArchiveMenu *m_archiveMenu = nullptr;
    ParameterTexts m_displayedTexts;
    QLabel *m_image1 = nullptr;
    QGroupBox *m_frame5 = nullptr;
    QLineEdit *m_txtPrimoStrip = nullptr;
    QLineEdit *m_txtUltimoStrip = nullptr;
    QLineEdit *m_txtTempoAllarme = nullptr;
    QRadioButton *m_optToniAlti = nullptr;
    QRadioButton *m_optToniBassi = nullptr;
    QGroupBox *m_frmPrepare = nullptr;
    QLabel *m_lblPrepare = nullptr;
    QTimer *m_tmrBlink = nullptr;
    QProgressBar *m_transferProgress = nullptr;
    QFrame *m_framePresentation = nullptr;
    QLabel *m_lblEsitoScrittura = nullptr;
    QLabel *m_lblAvviso = nullptr;
    ParameterEntry *m_parameterEntry = nullptr;
    std::function<bool()> m_closeGuard;
};
