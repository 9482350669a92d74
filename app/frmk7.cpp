/*
 * Builds the main window in fixed twip positions and switches its work area between three screens:
 * the idle presentation frame, the prompt frame with its blinking caption and transfer bar, and
 * the parameter frame with three boxes and two tone options. The constructor lays out the work
 * area before the toolbar, hands the three boxes to a ParameterEntry, then reads the confirmed
 * port into the shared ProgramState to choose the first enablement. Toolbar clicks and dropped
 * files leave as signals carrying a button key or a path. Other code drives the screens through
 * the public show, hide and blink methods.
 */
#include "frmk7.h"

#include "archivemenu.h"
#include "colors.h"
#include "fonts.h"
#include "imagearchive.h"
#include "parameterentry.h"
#include "pictures.h"
#include "programstate.h"
#include "settingsstore.h"
#include "twips.h"

#include <QAction>
#include <QCloseEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QRadioButton>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

const QString WindowTitle =
    QStringLiteral("Programmatore periferiche Ricevitore K7 Corvalta Elettronica");

// One toolbar button. Its key names both the QAction and its tool button and indexes m_buttons, so
// it must match a key that applyEnablement looks up.
struct ToolbarButtonText {
    QString key;
    QString caption;
    QString toolTip;
    ToolbarIcon icon;
};

// Array order is the left-to-right order of the buttons on the toolbar.
const ToolbarButtonText ToolbarButtons[] = {
    {FrmK7::KeyConfig, QStringLiteral("Impostazioni"),
     QStringLiteral("Imposta la posta di comunicazione con l'apparato"), ToolbarIcon::Settings},
    {FrmK7::KeyLoad, QStringLiteral("Lettura Configurazione"),
     QStringLiteral("Legge la configurazione attuale dell'apparato"), ToolbarIcon::Read},
    {FrmK7::KeySave, QStringLiteral("Programmazione"),
     QStringLiteral("Memorizza la configurazione visualizzata nell'apparato"), ToolbarIcon::Write},
    {FrmK7::KeyEnd, QStringLiteral("Fine lavoro"),
     QStringLiteral("Chiude l'applicazione senza salvare la configurazione nell'apparato"),
     ToolbarIcon::Exit},
};

// The one local file a drag carries; empty for anything else.
QString droppedFile(const QMimeData *mime)
{
    // Anything but exactly one URL is refused, so a drag of two files yields an empty path and the
    // window accepts nothing.
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return {};
    const QUrl url = mime->urls().first();
    // A URL that is not a local file, such as a web link, also gives an empty string.
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QLabel *parameterLabel(const QString &caption, QWidget *parent, const QString &name)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

QLineEdit *parameterBox(QWidget *parent, const QString &name, QLabel *label)
{
    // Each box starts with the text "1", which lies inside every range its label states.
    auto *box = new QLineEdit(QStringLiteral("1"), parent);
    box->setObjectName(name);
    box->setProperty("Tag", QStringLiteral("I"));
    box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Dropped text would pass no key filter; a dropped file goes to the window, which opens it.
    box->setAcceptDrops(false);
    label->setBuddy(box);
    return box;
}

} // namespace

FrmK7::FrmK7(ProgramState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("frmK7"));
    setWindowTitle(WindowTitle);
    // The largest Arial size at which every label caption fits its place on one line.
    setFont(arialFont(7.5));
    // The window cannot be resized, so the twip positions below stay where they are put.
    setFixedSize(twipsSize(9870, 6585));

    // Creation order is stacking order: the picture lies on the window's surface and every
    // frame placed over it hides it.
    buildWorkArea();
    buildToolbar();
    // ParameterEntry is handed the three boxes, so it can only be built after buildWorkArea has
    // created them.
    m_parameterEntry =
        new ParameterEntry(state, this, m_txtPrimoStrip, m_txtUltimoStrip, m_txtTempoAllarme, this);
    // Form_Load runs last because applyEnablement reads the toolbar actions built just above.
    Form_Load();
}

void FrmK7::buildToolbar()
{
    m_tlbMain = new QToolBar(this);
    m_tlbMain->setObjectName(QStringLiteral("tlbMain"));
    // Fixed in place: the operator must never lose the END button.
    m_tlbMain->setMovable(false);
    m_tlbMain->setFloatable(false);
    m_tlbMain->setContextMenuPolicy(Qt::PreventContextMenu);
    m_tlbMain->setIconSize(QSize(32, 32));
    m_tlbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Spans the full window width of 9870 twips, the same width given to setFixedSize.
    placeTwips(m_tlbMain, 0, 0, 9870, 870);

    // Each button's triggered signal is re-emitted as toolbarButtonClicked with its key, so
    // listeners tell the buttons apart by key text rather than by action pointer.
    for (const ToolbarButtonText &button : ToolbarButtons) {
        auto *action = m_tlbMain->addAction(toolbarIcon(button.icon), button.caption);
        action->setObjectName(button.key);
        action->setToolTip(button.toolTip);
        // The tool button gets the same object name as its action, so either can be found by that
        // name.
        m_tlbMain->widgetForAction(action)->setObjectName(button.key);
        connect(action, &QAction::triggered, this,
                [this, key = button.key] { emit toolbarButtonClicked(key); });
        m_buttons.insert(button.key, action);
    }

    // Apart at the far end, so that the four buttons keep their places.
    auto *spacer = new QWidget(m_tlbMain);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_tlbMain->addWidget(spacer);
    m_archiveMenu = new ArchiveMenu(this);
    m_archiveButton =
        m_tlbMain->addAction(toolbarIcon(ToolbarIcon::Archive), QStringLiteral("Archivio"));
    m_archiveButton->setObjectName(KeyArchive);
    m_archiveButton->setToolTip(
        QStringLiteral("Apre e salva file immagine, riporta configurazioni lette in precedenza"));
    m_archiveButton->setMenu(m_archiveMenu);
    auto *archiveButton = qobject_cast<QToolButton *>(m_tlbMain->widgetForAction(m_archiveButton));
    archiveButton->setObjectName(KeyArchive);
    // InstantPopup opens the menu on any click, because the archive button has no action of its
    // own to trigger.
    archiveButton->setPopupMode(QToolButton::InstantPopup);
    // The menu's actions are also added to the window, so their shortcuts work while the menu is
    // closed.
    addActions(m_archiveMenu->actions());
    // What may be dropped is decided in dragEnterEvent and dropEvent.
    setAcceptDrops(true);
}

void FrmK7::buildWorkArea()
{
    m_image1 = new QLabel(this);
    m_image1->setObjectName(QStringLiteral("Image1"));
    m_image1->setPixmap(receiverPicture());
    placeTwips(m_image1, 3660, 1050, 2460, 1230);

    m_frame5 = new QGroupBox(QStringLiteral("Parametri Operativi"), this);
    m_frame5->setObjectName(QStringLiteral("Frame5"));
    placeTwips(m_frame5, 3300, 2340, 3195, 2835);
    m_frame5->setAutoFillBackground(true);
    // The window's text colour is read before the frame turns blue, so the loop below can give it
    // back to the frame's children, which would otherwise inherit the blue.
    const quint32 windowTextColour = foreColor(this, QPalette::WindowText);
    setForeColor(m_frame5, BgrBlue, QPalette::WindowText);

    auto *label2 = parameterLabel(QStringLiteral("Primo codice strip (1-4095)"), m_frame5,
                                  QStringLiteral("Label2"));
    placeTwips(label2, 150, 360, 1935, 285);
    m_txtPrimoStrip = ::parameterBox(m_frame5, QStringLiteral("txtPrimoStrip"), label2);
    placeTwips(m_txtPrimoStrip, 2250, 330, 735, 315);

    auto *label3 = parameterLabel(QStringLiteral("Ultimo codice strip (1-4095)"), m_frame5,
                                  QStringLiteral("Label3"));
    placeTwips(label3, 150, 750, 1935, 285);
    m_txtUltimoStrip = ::parameterBox(m_frame5, QStringLiteral("txtUltimoStrip"), label3);
    placeTwips(m_txtUltimoStrip, 2250, 720, 735, 315);

    auto *label1 = parameterLabel(QStringLiteral("Tempo Allarme (1-255 s)"), m_frame5,
                                  QStringLiteral("Label1"));
    placeTwips(label1, 150, 1140, 1815, 285);
    m_txtTempoAllarme = ::parameterBox(m_frame5, QStringLiteral("txtTempoAllarme"), label1);
    placeTwips(m_txtTempoAllarme, 2250, 1110, 495, 315);

    m_optToniAlti = new QRadioButton(QStringLiteral("Toni Alti"), m_frame5);
    m_optToniAlti->setObjectName(QStringLiteral("optToniAlti"));
    placeTwips(m_optToniAlti, 1140, 1770, 1005, 255);
    m_optToniBassi = new QRadioButton(QStringLiteral("Toni Bassi"), m_frame5);
    m_optToniBassi->setObjectName(QStringLiteral("optToniBassi"));
    placeTwips(m_optToniBassi, 1140, 2160, 1275, 255);

    // Only the frame's caption is blue; its contents keep the window's text colour.
    for (QWidget *child : m_frame5->findChildren<QWidget *>())
        setForeColor(child, windowTextColour, QPalette::WindowText);

    // Tab moves through the three boxes in screen order and then on to the two tone options.
    setTabOrder(m_txtPrimoStrip, m_txtUltimoStrip);
    setTabOrder(m_txtUltimoStrip, m_txtTempoAllarme);
    setTabOrder(m_txtTempoAllarme, m_optToniAlti);
    setTabOrder(m_optToniAlti, m_optToniBassi);

    // The prompt frame covers almost the whole area under the toolbar, so when raised it hides the
    // parameter frame and the picture.
    m_frmPrepare = new QGroupBox(this);
    m_frmPrepare->setObjectName(QStringLiteral("frmPrepare"));
    m_frmPrepare->setAutoFillBackground(true);
    placeTwips(m_frmPrepare, 30, 840, 9795, 5715);
    m_lblPrepare = new QLabel(ResetPrompt, m_frmPrepare);
    m_lblPrepare->setObjectName(QStringLiteral("lblPrepare"));
    m_lblPrepare->setAlignment(Qt::AlignCenter);
    m_lblPrepare->setWordWrap(true);
    m_lblPrepare->setFont(arialFont(26.25));
    placeTwips(m_lblPrepare, 480, 2040, 8895, 1905);
    m_tmrBlink = new QTimer(m_frmPrepare);
    m_tmrBlink->setObjectName(QStringLiteral("tmrBlink"));
    // The interval stays zero until startBlink sets the real period; the timer is not started
    // here.
    m_tmrBlink->setInterval(0);
    connect(m_tmrBlink, &QTimer::timeout, this, &FrmK7::tmrBlink_Timer);

    m_transferProgress = new QProgressBar(m_frmPrepare);
    m_transferProgress->setObjectName(QStringLiteral("prgTransfer"));
    // %v and %m stand for the value and the maximum, so 32 bytes done of 64 reads as 32 / 64 byte.
    m_transferProgress->setTextVisible(true);
    m_transferProgress->setFormat(QStringLiteral("%v / %m byte"));
    placeTwips(m_transferProgress, 480, 4200, 8895, 360);
    m_transferProgress->hide();

    m_framePresentation = new QFrame(this);
    m_framePresentation->setObjectName(QStringLiteral("framePresentation"));
    m_framePresentation->setFrameShape(QFrame::Box);
    m_framePresentation->setFrameShadow(QFrame::Sunken);
    m_framePresentation->setAutoFillBackground(true);
    // Form_Load's call to showIdleScreen moves and resizes this frame before the window first
    // appears.
    placeTwips(m_framePresentation, 3600, 7470, 5205, 1725);

    m_lblEsitoScrittura = new QLabel(m_framePresentation);
    m_lblEsitoScrittura->setObjectName(QStringLiteral("lblEsitoScrittura"));
    m_lblEsitoScrittura->setAlignment(Qt::AlignCenter);
    m_lblEsitoScrittura->setWordWrap(true);
    m_lblEsitoScrittura->setFont(arialFont(12));
    placeTwips(m_lblEsitoScrittura, 480, 4200, 8835, 600);
    m_lblEsitoScrittura->hide();

    m_lblAvviso = new QLabel(this);
    m_lblAvviso->setObjectName(QStringLiteral("lblAvviso"));
    m_lblAvviso->setAlignment(Qt::AlignCenter);
    m_lblAvviso->setWordWrap(true);
    m_lblAvviso->setFont(arialFont(10));
    // The warning text is red, and the label stays hidden until showNote.
    setForeColor(m_lblAvviso, BgrRed, QPalette::WindowText);
    placeTwips(m_lblAvviso, 480, 5280, 8895, 1200);
    m_lblAvviso->hide();
}

void FrmK7::Form_Load()
{
    // The confirmed port goes into the shared state. Zero means no port, which is passed to the
    // idle enablement as false.
    m_state.currentPort = readConfirmedPort();
    applyEnablement(enablementFor(ToolbarPhase::Idle, m_state.currentPort != 0));
    showIdleScreen();
}

void FrmK7::applyEnablement(const ToolbarEnablement &enablement)
{
    // buildToolbar inserted all four keys, so value never returns null here.
    m_buttons.value(KeyLoad)->setEnabled(enablement.load);
    m_buttons.value(KeySave)->setEnabled(enablement.save);
    m_buttons.value(KeyEnd)->setEnabled(enablement.end);
    m_buttons.value(KeyConfig)->setEnabled(enablement.config);
    // The archive waits while a transfer runs, the only phases that offer neither CONFIG nor SAVE.
    const bool archiveOpen = enablement.config || enablement.save;
    m_archiveButton->setEnabled(archiveOpen);
    m_archiveMenu->setAvailable(archiveOpen, enablement.save);
}

void FrmK7::showIdleScreen()
{
    // The frame is moved over the work area each time so that it covers the prompt and parameter
    // frames, and raise puts it above them in stacking order.
    placeTwips(m_framePresentation, 30, 900, 9792, 5700);
    m_framePresentation->raise();
    m_framePresentation->show();
    coverParameters();
}

void FrmK7::showPrompt(const QString &caption)
{
    setPromptCaption(caption);
    m_frmPrepare->show();
    m_frmPrepare->raise();
    m_framePresentation->hide();
    coverParameters();
}

// A covered control must take no focus, click or key, so the frame is hidden. Its focus is
// cleared first, to no control at all, which runs no range check and lets no box take it back.
void FrmK7::coverParameters()
{
    QWidget *focused = focusWidget();
    if (focused && m_frame5->isAncestorOf(focused))
        focused->clearFocus();
    m_frame5->hide();
}

void FrmK7::setPromptCaption(const QString &caption)
{
    m_lblPrepare->setText(caption);
}

void FrmK7::showParameterScreen()
{
    m_frame5->show();
    m_framePresentation->hide();
    m_frmPrepare->hide();
    // Covering the frame took the focus out of it: the operator types into the first box at once.
    QWidget *focused = focusWidget();
    // If the focus is already inside the frame, it stays where the operator put it; otherwise it
    // goes to the first box.
    if (!focused || !m_frame5->isAncestorOf(focused))
        m_txtPrimoStrip->setFocus(Qt::TabFocusReason);
}

void FrmK7::setPromptColor(quint32 bgr)
{
    setForeColor(m_lblPrepare, bgr, QPalette::WindowText);
}

void FrmK7::showWriteConfirmation(const QTime &writtenAt)
{
    m_lblEsitoScrittura->setText(QStringLiteral("Configurazione scritta nell'apparato alle %1")
                                     .arg(writtenAt.toString(QStringLiteral("HH:mm"))));
    m_lblEsitoScrittura->show();
}

void FrmK7::showNote(const QString &text)
{
    m_lblAvviso->setText(text);
    m_lblAvviso->show();
}

void FrmK7::hideNote()
{
    m_lblAvviso->hide();
    m_lblAvviso->clear();
}

void FrmK7::hideWriteConfirmation()
{
    m_lblEsitoScrittura->hide();
    m_lblEsitoScrittura->clear();
}

void FrmK7::startBlink()
{
    // The interval is set again on each start, so every run blinks BlinkIntervalMs apart.
    m_tmrBlink->setInterval(BlinkIntervalMs);
    m_tmrBlink->start();
}

void FrmK7::stopBlink()
{
    m_tmrBlink->stop();
}

void FrmK7::tmrBlink_Timer()
{
    // XOR with 0xFF00FF flips the first and third bytes of the colour and leaves the middle byte
    // alone. The next tick flips them back, so the caption alternates between two colours.
    setPromptColor(foreColor(m_lblPrepare, QPalette::WindowText) ^ 0xFF00FF);
}

void FrmK7::showTransferProgress(int done, int total)
{
    // The range is set before the value so that a value above the old maximum is not clamped. With
    // total 64 and done 16, the bar shows 16 / 64 byte.
    m_transferProgress->setRange(0, total);
    m_transferProgress->setValue(done);
    m_transferProgress->show();
}

void FrmK7::hideTransferProgress()
{
    m_transferProgress->hide();
}

void FrmK7::closeEvent(QCloseEvent *event)
{
    // With no guard set, the close is always accepted; a guard that answers false keeps the window
    // open.
    if (m_closeGuard && !m_closeGuard())
        event->ignore();
    else
        event->accept();
}

void FrmK7::dragEnterEvent(QDragEnterEvent *event)
{
    // The drag is accepted only while the archive menu's open-file action is enabled and the drag
    // carries one local file; otherwise it is left unaccepted and no drop follows.
    if (m_archiveMenu->openFileAction()->isEnabled() && !droppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void FrmK7::dropEvent(QDropEvent *event)
{
    // Both checks are repeated here, because the action can be disabled between the drag entering
    // and the drop.
    const QString path = droppedFile(event->mimeData());
    if (!m_archiveMenu->openFileAction()->isEnabled() || path.isEmpty())
        return;
    event->acceptProposedAction();
    emit imageFileDropped(path);
}

void FrmK7::DisplayData()
{
    m_state.skipReformat = true;
    const ParameterTexts texts = decodeParameters(m_state.configImage);
    // Kept so that parametersEdited can compare later texts against exactly what was decoded.
    m_displayedTexts = texts;
    m_txtTempoAllarme->setText(texts.tempoAllarme);
    m_txtPrimoStrip->setText(texts.primoStrip);
    m_txtUltimoStrip->setText(texts.ultimoStrip);
    // Checking one radio button unchecks the other, because both share the frame as parent.
    if (texts.toniAlti)
        m_optToniAlti->setChecked(true);
    else
        m_optToniBassi->setChecked(true);
    // A mark left by an earlier edit would misstate the values just read.
    m_parameterEntry->colourByRange();
    showParameterScreen();
}

ParameterTexts FrmK7::parameterTexts() const
{
    // The order matches ParameterTexts: alarm time, first strip, last strip, then whether high
    // tones are chosen.
    return {m_txtTempoAllarme->text(), m_txtPrimoStrip->text(), m_txtUltimoStrip->text(),
            m_optToniAlti->isChecked()};
}

bool FrmK7::parametersEdited() const
{
    // A hidden frame counts as unedited whatever the boxes hold, so any screen other than the
    // parameter screen never reports changes.
    return !m_frame5->isHidden() && parameterTextsDiffer(parameterTexts(), m_displayedTexts);
}

QLineEdit *FrmK7::parameterBox(ParameterField field) const
{
    switch (field) {
    case ParameterField::TempoAllarme:
        return m_txtTempoAllarme;
    case ParameterField::PrimoStrip:
        return m_txtPrimoStrip;
    case ParameterField::UltimoStrip:
        return m_txtUltimoStrip;
    }
    // Reached only for a value outside the three named fields.
    return nullptr;
}
