/*
 * Builds the station window over a StationPresenter: the approved image panel, a two-column grid
 * of port tiles, the run and day counts, the units left, the serial box with its queue, and lines
 * for closing and the record forwarder. It only reads the presenter's state, and redraws on the
 * presenter's signals. Typed serials go to enqueueSerial, and every close goes through
 * requestClose. Much of the code keeps repaints and relayouts down. Labels have fixed places or
 * sizes, text is set only when it differs, bars are painted flat, and progress is batched by a
 * single-shot 100 ms timer.
 */
#include "stationwindow.h"

#include "colors.h"
#include "imagefile.h"
#include "nativepath.h"
#include "stationsound.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QStyleHints>
#include <QVBoxLayout>

namespace {

constexpr quint32 BgrOkGreen = 0x2E8B1E;
constexpr quint32 BgrErrorRed = 0x2020C8;
constexpr quint32 BgrWhite = 0xFFFFFF;
// The digest shows its first 16 characters, and the tooltip set in imagePanel holds all of it.
constexpr int DigestDigitsShown = 16;
// Four ports move their bars hundreds of times a second; the eye needs far fewer, and every
// repaint delays whatever else waits in the window's event loop.
constexpr auto ProgressRefreshInterval = std::chrono::milliseconds(100);
// Read from two metres away: large enough for four tiles on a line's usual screen.
constexpr int DefaultWidth = 1100;
constexpr int DefaultHeight = 760;

// A plain bar: the style's rounded, striped and shaded one cost more of the window's thread, four
// bars ten times a second, than everything else the window draws.
class FlatProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    // Draws a one-pixel frame in Mid, the inside in Base, and the filled part in Highlight. Its
    // width is inside width * (value - minimum) / span: inside width 300 with range 0..2048 and
    // value 512 gives 75 pixels.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect inside = rect().adjusted(1, 1, -1, -1);
        painter.fillRect(rect(), palette().color(QPalette::Mid));
        painter.fillRect(inside, palette().color(QPalette::Base));
        // The span is taken in qint64, so maximum minus minimum cannot overflow int. An empty
        // range, or a value at the minimum, fills nothing.
        const qint64 span = qint64(maximum()) - minimum();
        if (span > 0 && value() > minimum())
            painter.fillRect(
                QRect(inside.topLeft(),
                      QSize(int(inside.width() * (value() - minimum()) / span), inside.height())),
                palette().color(QPalette::Highlight));
    }
};

QLabel *readableLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

// A tile's label keeps its place whatever it says: a new text that moved the tile's widgets would
// repaint the whole tile at once. lines: the height it has, 0 for whatever the tile leaves it.
void holdPlace(QLabel *label, int lines)
{
    // Ignored policies keep the label's size hint from driving the layout. The fixed height is
    // lines * lineSpacing + descent: with spacing 20, descent 4 and 2 lines, that is 44.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    if (lines > 0)
        label->setFixedHeight(label->fontMetrics().lineSpacing() * lines +
                              label->fontMetrics().descent());
}

// Bold is always set, so the default false also turns bold off.
void scaleFont(QWidget *widget, double factor, bool bold = false)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

} // namespace

// The accessible name reads "caption: text", while the visible text leaves the caption out.
void setReadableText(QLabel *label, const QString &caption, const QString &given)
{
    // A file or device name's undecodable bytes are shown as \xHH.
    const QString text = NativePath::shown(given);
    // A label given its own text again would still lay the window out anew.
    if (label->text() != text)
        label->setText(text);
    const QString spoken = caption + QStringLiteral(": ") + text;
    if (label->accessibleName() != spoken)
        label->setAccessibleName(spoken);
}

// Here the caption is part of the visible text too. The accessible name is set on every call.
void setCaptionedText(QLabel *label, const QString &caption, const QString &text)
{
    const QString shown = caption + QStringLiteral(": ") + NativePath::shown(text);
    if (label->text() != shown)
        label->setText(shown);
    label->setAccessibleName(shown);
}

StationWindow::StationWindow(StationPresenter &presenter, const StationPlan &plan,
                             StationSound &sound, QWidget *parent)
    : QWidget(parent)
    , m_presenter(presenter)
    , m_sound(sound)
{
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QStringLiteral("Postazione di produzione K7"));
    resize(DefaultWidth, DefaultHeight);

    auto *tiles = new QGridLayout;
    // Lane n goes to row n / 2, column n % 2: lane 3 lands at row 1, column 1.
    for (int lane = 0; lane < presenter.tileCount(); ++lane) {
        Tile tile;
        tile.box = new QGroupBox(presenter.tile(lane).title, this);
        tile.box->setObjectName(QStringLiteral("tile%1").arg(lane + 1));
        auto *layout = new QVBoxLayout(tile.box);
        tile.state = readableLabel(QStringLiteral("state"), tile.box);
        scaleFont(tile.state, 1.4);
        tile.progress = new FlatProgressBar(tile.box);
        tile.progress->setObjectName(QStringLiteral("progress"));
        tile.progress->setTextVisible(false);
        // Opaque, a moving bar is painted alone instead of with the tile's whole frame beneath.
        tile.progress->setAttribute(Qt::WA_OpaquePaintEvent);
        tile.unit = readableLabel(QStringLiteral("unit"), tile.box);
        tile.verdict = readableLabel(QStringLiteral("verdict"), tile.box);
        tile.verdict->setAlignment(Qt::AlignCenter);
        tile.verdict->setAutoFillBackground(true);
        tile.verdict->setMinimumHeight(90);
        holdPlace(tile.state, 1);
        // The longest state fits on its one line at any width the window takes.
        tile.state->setMinimumWidth(tile.state->fontMetrics().horizontalAdvance(AdapterUnplugged) +
                                    tile.state->fontMetrics().averageCharWidth());
        holdPlace(tile.unit, 2);
        holdPlace(tile.verdict, 0);
        layout->addWidget(tile.state);
        layout->addWidget(tile.progress);
        layout->addWidget(tile.unit);
        // The verdict takes the height that the tile's other widgets leave.
        layout->addWidget(tile.verdict, 1);
        tiles->addWidget(tile.box, lane / 2, lane % 2);
        tiles->setColumnStretch(lane % 2, 1);
        m_tiles.append(tile);
    }

    auto *counts = new QHBoxLayout;
    counts->addWidget(countsBox(QStringLiteral("Questa sessione"), QStringLiteral("run"), m_run));
    counts->addWidget(countsBox(QStringLiteral("Oggi"), QStringLiteral("today"), m_today));
    m_left = readableLabel(QStringLiteral("left"), this);
    scaleFont(m_left, 1.3, true);
    // The units-left line exists only with --count.
    m_left->setVisible(presenter.count() > 0);

    m_closing = readableLabel(QStringLiteral("closing"), this);
    m_closing->setVisible(false);
    m_records = readableLabel(QStringLiteral("records"), this);
    m_records->setVisible(false);
    scaleFont(m_closing, 1.2, true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(imagePanel(plan));
    layout->addLayout(tiles, 1);
    layout->addLayout(counts);
    layout->addWidget(m_left);
    layout->addWidget(serialPanel());
    layout->addWidget(m_closing);
    layout->addWidget(m_records);

    // The serial box is the only place the keyboard goes: a scanner types into it at any time.
    for (QWidget *child : findChildren<QWidget *>())
        if (child != m_serial)
            child->setFocusPolicy(Qt::NoFocus);

    // F9 switches the sound, and Ctrl+Q closes through closeEvent, so quitting also goes through
    // requestClose.
    auto *soundSwitch = new QAction(this);
    soundSwitch->setShortcut(Qt::Key_F9);
    connect(soundSwitch, &QAction::triggered, this, &StationWindow::toggleSound);
    addAction(soundSwitch);
    auto *quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);

    // Connected before the first fill below, so no change after it is missed.
    connectPresenter();
    for (int lane = 0; lane < presenter.tileCount(); ++lane)
        showTile(lane);
    showCounts();
    showQueue();
    // A blinking caret repaints the window twice a second all day long: the station's stays
    // still; the station shows it in a process of its own.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    m_serial->setFocus();
}

QWidget *StationWindow::imagePanel(const StationPlan &plan)
{
    auto *box = new QGroupBox(QStringLiteral("Immagine approvata"), this);
    box->setObjectName(QStringLiteral("approvedImage"));
    auto *layout = new QHBoxLayout(box);
    auto *file = readableLabel(QStringLiteral("imageFile"), box);
    setReadableText(file, QStringLiteral("File"), NativePath::fileNameOf(plan.imageFile));
    auto *values = readableLabel(QStringLiteral("imageValues"), box);
    // Not set through setReadableText, so its accessible name is set here by hand.
    values->setText(imageLines(plan.image).join(QStringLiteral("; ")));
    values->setAccessibleName(QStringLiteral("Valori: ") + values->text());
    auto *digest = readableLabel(QStringLiteral("imageDigest"), box);
    setReadableText(digest, QStringLiteral("SHA-256"), plan.sha256.left(DigestDigitsShown));
    digest->setToolTip(plan.sha256);
    scaleFont(digest, 1.0, true);
    layout->addWidget(file);
    layout->addWidget(values, 1);
    layout->addWidget(new QLabel(QStringLiteral("SHA-256:"), box));
    layout->addWidget(digest);
    return box;
}

QGroupBox *StationWindow::countsBox(const QString &title, const QString &prefix,
                                    CountLabels &labels)
{
    auto *box = new QGroupBox(title, this);
    box->setObjectName(prefix + QStringLiteral("Counts"));
    auto *layout = new QGridLayout(box);
    // Makes one count label, bold and scaled, with its caption in column 0 and the value in column
    // 1. Its fixed size fits "000000 %" in that font, plus 4 pixels.
    const auto add = [box, layout, &prefix](const QString &caption, const QString &name, int row) {
        auto *value = readableLabel(prefix + name, box);
        scaleFont(value, 1.3, true);
        // A count's new number would lay the whole window out again; at a fixed size it is only
        // painted. Room for the widest the number can be.
        value->setWordWrap(false);
        value->setFixedSize(value->fontMetrics().boundingRect(QStringLiteral("000000 %")).size() +
                            QSize(4, 4));
        layout->addWidget(new QLabel(caption + QLatin1Char(':'), box), row, 0);
        layout->addWidget(value, row, 1);
        return value;
    };
    // Object names join the prefix and name, for example "runProgrammed" or "todayYield".
    labels.programmed = add(QStringLiteral("Programmati"), QStringLiteral("Programmed"), 0);
    labels.failed = add(QStringLiteral("Errori"), QStringLiteral("Failed"), 1);
    labels.retests = add(QStringLiteral("Ritest"), QStringLiteral("Retests"), 2);
    labels.yield = add(QStringLiteral("Resa al primo passaggio"), QStringLiteral("Yield"), 3);
    return box;
}

QWidget *StationWindow::serialPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = new QGridLayout(panel);
    auto *caption = new QLabel(QStringLiteral("Numero di serie"), panel);
    m_serial = new QLineEdit(panel);
    m_serial->setObjectName(QStringLiteral("serialNumber"));
    m_serial->setAccessibleName(caption->text());
    m_serial->setMaxLength(MaxSerialLength + 1); // one more, so that a long number is refused
    scaleFont(m_serial, 1.3);
    caption->setBuddy(m_serial);
    m_serialRefusal = readableLabel(QStringLiteral("serialRefusal"), panel);
    setForeColor(m_serialRefusal, BgrErrorRed, QPalette::WindowText);
    m_queue = new QListWidget(panel);
    m_queue->setObjectName(QStringLiteral("serialQueue"));
    m_queue->setAccessibleName(QStringLiteral("In coda"));
    m_queue->setFlow(QListView::LeftToRight);
    // The queue is two text lines high plus 8 pixels.
    m_queue->setMaximumHeight(m_queue->fontMetrics().height() * 2 + 8);
    m_soundState = readableLabel(QStringLiteral("sound"), panel);
    layout->addWidget(caption, 0, 0);
    layout->addWidget(m_serial, 0, 1);
    layout->addWidget(m_soundState, 0, 2);
    layout->addWidget(m_serialRefusal, 1, 1, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("In coda:"), panel), 2, 0);
    layout->addWidget(m_queue, 2, 1, 1, 2);
    connect(m_serial, &QLineEdit::returnPressed, this, &StationWindow::onSerialEntered);
    return panel;
}

void StationWindow::connectPresenter()
{
    connect(&m_presenter, &StationPresenter::tileChanged, this, &StationWindow::showTile);
    connect(&m_presenter, &StationPresenter::progressChanged, this, &StationWindow::progressMoved);
    // The first progressChanged starts the timer, and the timer is not restarted while active.
    // Lanes moved meanwhile gather in a set, so each bar is redrawn at most once per interval.
    m_progressRefresh.setSingleShot(true);
    m_progressRefresh.setInterval(ProgressRefreshInterval);
    connect(&m_progressRefresh, &QTimer::timeout, this, [this] {
        for (int lane : std::as_const(m_progressMoved))
            showProgress(lane);
        m_progressMoved.clear();
    });
    connect(&m_presenter, &StationPresenter::countsChanged, this, &StationWindow::showCounts);
    connect(&m_presenter, &StationPresenter::queueChanged, this, &StationWindow::showQueue);
    connect(&m_presenter, &StationPresenter::unitEnded, this,
            [this](int, bool ok) { m_sound.play(ok); });
    connect(&m_presenter, &StationPresenter::stationFinished, this, [this] {
        // The window closes here only after a close was asked for. requestClose then answers
        // CloseNow because the station has finished.
        if (m_closeRequested)
            close();
    });
}

// The texts are refreshed on every call. The palette and font change only when the verdict kind
// differs from the one last shown. None restores the box's colours and font. OK is bold at four
// times the size, and ERRORE at 1.6 times, since its text is longer.
void StationWindow::showTile(int lane)
{
    const TileState &state = m_presenter.tile(lane);
    Tile &tile = m_tiles[lane];
    setReadableText(tile.state, QStringLiteral("Stato"), state.state);
    showProgress(lane);
    // For example, "Apparato 3, numero di serie X (ritest)". A tile with neither a unit nor a
    // serial shows "-".
    QString unit = state.unit > 0 ? QStringLiteral("Apparato %1").arg(state.unit) : QString();
    if (!state.serial.isEmpty())
        unit += QStringLiteral(", numero di serie %1").arg(state.serial);
    if (state.retest)
        unit += QStringLiteral(" (ritest)");
    setReadableText(tile.unit, QStringLiteral("Apparato"),
                    unit.isEmpty() ? QStringLiteral("-") : unit);
    const QString verdict = state.verdictText();
    setReadableText(tile.verdict, QStringLiteral("Esito"), verdict);
    if (tile.shownVerdict == state.verdict)
        return;
    tile.shownVerdict = state.verdict;
    QPalette palette = tile.verdict->palette();
    palette.setColor(QPalette::Window, tile.box->palette().color(QPalette::Window));
    palette.setColor(QPalette::WindowText, tile.box->palette().color(QPalette::WindowText));
    QFont font = tile.box->font();
    if (state.verdict != TileState::Verdict::None) {
        const bool ok = state.verdict == TileState::Verdict::Ok;
        palette.setColor(QPalette::Window, colorFromBgr(ok ? BgrOkGreen : BgrErrorRed));
        palette.setColor(QPalette::WindowText, colorFromBgr(BgrWhite));
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * (ok ? 4 : 1.6));
    }
    tile.verdict->setPalette(palette);
    tile.verdict->setFont(font);
}

void StationWindow::showProgress(int lane)
{
    const TileState &state = m_presenter.tile(lane);
    QProgressBar *bar = m_tiles[lane].progress;
    // A progress bar repaints itself at once on each visible step: held back, the four tiles'
    // steps are painted together with the next frame.
    bar->setUpdatesEnabled(false);
    // The maximum is at least 1, so with total 0 the bar sits empty at 0 of 1.
    if (bar->maximum() != qMax(1, state.total))
        bar->setMaximum(qMax(1, state.total));
    bar->setValue(state.total > 0 ? state.done : 0);
    bar->setUpdatesEnabled(true);
}

void StationWindow::progressMoved(int lane)
{
    m_progressMoved.insert(lane);
    if (!m_progressRefresh.isActive())
        m_progressRefresh.start();
}

void StationWindow::showCounts()
{
    const auto show = [](CountLabels &labels, const ReportGroup &counts) {
        setReadableText(labels.programmed, QStringLiteral("Programmati"),
                        QString::number(counts.programmed));
        setReadableText(labels.failed, QStringLiteral("Errori"), QString::number(counts.failed()));
        setReadableText(labels.retests, QStringLiteral("Ritest"),
                        QString::number(counts.retests()));
        setReadableText(labels.yield, QStringLiteral("Resa al primo passaggio"),
                        firstPassYieldText(counts));
    };
    show(m_run, m_presenter.runCounts());
    show(m_today, m_presenter.todayCounts());
    // For example, "Rimanenti: 7 di 10".
    if (m_presenter.count() > 0)
        setCaptionedText(
            m_left, QStringLiteral("Rimanenti"),
            QStringLiteral("%1 di %2").arg(m_presenter.left()).arg(m_presenter.count()));
}

// Also refreshes the sound line, which is why toggleSound calls it.
void StationWindow::showQueue()
{
    m_queue->clear();
    m_queue->addItems(m_presenter.queuedSerials());
    setCaptionedText(m_soundState, QStringLiteral("Suono"),
                     m_sound.enabled() ? QStringLiteral("attivo (F9)")
                                       : QStringLiteral("spento (F9)"));
}

// An empty refusal clears the refusal line. The box is cleared either way, so a refused number
// must be scanned again.
void StationWindow::onSerialEntered()
{
    const QString refusal = m_presenter.enqueueSerial(m_serial->text());
    setReadableText(m_serialRefusal, QStringLiteral("Numero di serie rifiutato"), refusal);
    m_serial->clear();
}

void StationWindow::toggleSound()
{
    m_sound.setEnabled(!m_sound.enabled());
    showQueue();
}

// The window closes only when requestClose answers CloseNow. Otherwise the close is ignored and
// the closing line is shown. m_closeRequested lets stationFinished close the window later. With
// one unit in flight the message uses the singular.
void StationWindow::closeEvent(QCloseEvent *event)
{
    m_closeRequested = true;
    switch (m_presenter.requestClose()) {
    case StationPresenter::CloseAnswer::CloseNow:
        event->accept();
        return;
    case StationPresenter::CloseAnswer::WaitForUnits:
        setReadableText(m_closing, QStringLiteral("Chiusura"),
                        m_presenter.unitsInFlight() == 1
                            ? QStringLiteral("1 apparato in corso: si attende che finisca. "
                                             "Chiudere di nuovo per interromperlo subito.")
                            : QStringLiteral("%1 apparati in corso: si attende che finiscano. "
                                             "Chiudere di nuovo per interromperli subito.")
                                  .arg(m_presenter.unitsInFlight()));
        break;
    case StationPresenter::CloseAnswer::Interrupted:
        setReadableText(m_closing, QStringLiteral("Chiusura"),
                        QStringLiteral("Chiusura della postazione in corso."));
        break;
    }
    m_closing->setVisible(true);
    event->ignore();
}

void StationWindow::showRecordBacklog(qint64 lines)
{
    setCaptionedText(m_records, QStringLiteral("Righe in attesa"), QString::number(lines));
    m_records->setVisible(true);
}

void StationWindow::showRecordProblem(const QString &text)
{
    // Uses the same label as the backlog and replaces its text.
    setReadableText(m_records, QStringLiteral("Database"), text);
    m_records->setVisible(true);
}
