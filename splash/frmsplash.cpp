#include "frmsplash.h"

#include "fonts.h"
#include "logo.h"
#include "twips.h"
#include "version.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

namespace {

// Each label is a child of the frame and wraps its text within the geometry that placeTwips later
// gives it.
QLabel *splashLabel(QWidget *parent, const QString &name, const QString &text, const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Example: 2, 1, 0 gives "Versione 2.1.0"; each part is written as a plain decimal number with no
// padding.
QString versionLine(int major, int minor, int revision)
{
    return QStringLiteral("Versione %1.%2.%3").arg(major).arg(minor).arg(revision);
}

FrmSplash::FrmSplash(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QString());
    setModal(true);
    setFixedSize(twipsSize(9120, 4245));

    m_frame1 = new QFrame(this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    m_frame1->setFrameShape(QFrame::Box);
    m_frame1->setFrameShadow(QFrame::Sunken);
    placeTwips(m_frame1, 150, 60, 8820, 4050);
    m_frame1->installEventFilter(this);

    auto *imgLogo = new QLabel(m_frame1);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setScaledContents(true);
    imgLogo->setPixmap(makerLogo());
    placeTwips(imgLogo, 360, 375, 3435, 3105);

    auto *lblProductName = splashLabel(m_frame1, QStringLiteral("lblProductName"),
                                       QStringLiteral("Prodotto"), arialFont(20.25, true));
    lblProductName->setAlignment(Qt::AlignCenter);
    placeTwips(lblProductName, 4230, 870, 4125, 1380);

    auto *lblVersion = splashLabel(m_frame1, QStringLiteral("lblVersion"),
                                   QStringLiteral("Versione"), arialFont(12, true));
    placeTwips(lblVersion, 4170, 2700, 3615, 285);

    auto *lblCopyright =
        splashLabel(m_frame1, QStringLiteral("lblCopyright"),
                    QStringLiteral("Copyright \u00A9 Corvalta Elettronica"), arialFont(8.25));
    placeTwips(lblCopyright, 4560, 3060, 2415, 255);

    auto *lblCompany = splashLabel(m_frame1, QStringLiteral("lblCompany"),
                                   QStringLiteral("Compagnia"), arialFont(8.25));
    placeTwips(lblCompany, 4560, 3270, 2415, 255);

    auto *lblWarning =
        splashLabel(m_frame1, QStringLiteral("lblWarning"),
                    QStringLiteral("Programma riservato ai tecnici autorizzati alla manutenzione."),
                    arialFont(8.25));
    placeTwips(lblWarning, 150, 3660, 6855, 195);

    // The interval is 0 here and the timer is not started; Form_Load sets the real interval and
    // starts it, so the clock cannot fire before the labels are filled. Because it is parented to
    // the frame, it is deleted with the dialog.
    m_tmrClock = new QTimer(m_frame1);
    m_tmrClock->setObjectName(QStringLiteral("tmrClock"));
    m_tmrClock->setInterval(0);
    connect(m_tmrClock, &QTimer::timeout, this, &FrmSplash::tmrClock_Timer);

    Form_Load();
}

void FrmSplash::Form_Load()
{
    const AppVersion version = programVersion();
    // findChild looks the labels up by the object names set in the constructor; renaming one of
    // them there makes this lookup return null.
    findChild<QLabel *>(QStringLiteral("lblVersion"))
        ->setText(versionLine(version.major, version.minor, version.revision));
    findChild<QLabel *>(QStringLiteral("lblProductName"))
        ->setText(QStringLiteral("Rizuravuradod Uzorovozaz A7"));
    findChild<QLabel *>(QStringLiteral("lblCompany"))
        ->setText(QStringLiteral("Corvalta Elettronica s.r.l."));
    // ClockIntervalMs is 10000, so without any input the dialog accepts itself after ten seconds.
    m_tmrClock->setInterval(ClockIntervalMs);
    m_tmrClock->start();
}

// Any other key accepts the dialog, Escape included: QDialog's own key handling is never called,
// so Escape does not reject it.
void FrmSplash::keyPressEvent(QKeyEvent *event)
{
    // A modifier held on its own is not a key press the operator would notice.
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        return;
    default:
        accept();
    }
}

bool FrmSplash::eventFilter(QObject *watched, QEvent *event)
{
    // Only a release on the frame closes the dialog; returning true keeps the frame from handling
    // that event itself.
    if (watched == m_frame1 && event->type() == QEvent::MouseButtonRelease) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void FrmSplash::tmrClock_Timer()
{
    // Stopped first so the clock accepts only once, even if the dialog is shown again.
    m_tmrClock->stop();
    accept();
}
