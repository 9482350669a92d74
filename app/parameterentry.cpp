/*
 * Filters typing in one window's tagged text boxes and checks the three parameter boxes when the
 * focus leaves them. An application-wide event filter hands each key press aimed at a line edit of
 * that window to Form_KeyPress, which asks FilterKey about every character. When a character is
 * turned down, it records the box's text, cursor and selection, lets the box insert the key, and
 * the box's textChanged handler then puts the recorded text back. The skipReformat flag in the
 * shared ProgramState tells that handler whether a change must be left alone.
 */
#include "parameterentry.h"

#include "colors.h"
#include "keyfilter.h"
#include "programstate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QScopedValueRollback>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// The character codes of the key-press event are 16-bit signed; codes beyond that are no digit.
qint16 keyCode(char32_t character)
{
    return character <= 0x7FFF ? qint16(character) : qint16(0);
}

// Mirrors when a line edit inserts a key's text: printable text, no Ctrl shortcut.
bool insertsCharacter(const QKeyEvent &event)
{
    const QString typed = event.text();
    // The keypad flag is dropped so a keypad digit counts like a main-row digit. Ctrl and
    // Ctrl+Shift combinations are shortcuts and insert nothing.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (typed.isEmpty() || modifiers == Qt::ControlModifier ||
        modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    const auto characters = typed.toUcs4();
    return std::all_of(characters.cbegin(), characters.cend(),
                       [](char32_t character) { return QChar::isPrint(character); });
}

} // namespace

ParameterEntry::ParameterEntry(ProgramState &state, QWidget *window, QLineEdit *txtPrimoStrip,
                               QLineEdit *txtUltimoStrip, QLineEdit *txtTempoAllarme,
                               QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_window(window)
    , m_txtPrimoStrip(txtPrimoStrip)
    , m_txtUltimoStrip(txtUltimoStrip)
    , m_txtTempoAllarme(txtTempoAllarme)
{
    // Key preview: the application filter sees each key before the control it is sent to.
    qApp->installEventFilter(this);
    connect(m_txtPrimoStrip, &QLineEdit::textChanged, this, &ParameterEntry::txtPrimoStrip_Change);
    connect(m_txtUltimoStrip, &QLineEdit::textChanged, this,
            &ParameterEntry::txtUltimoStrip_Change);
    connect(m_txtTempoAllarme, &QLineEdit::textChanged, this,
            &ParameterEntry::txtTempoAllarme_Change);
    connect(qApp, &QApplication::focusChanged, this, &ParameterEntry::focusChanged);
}

ParameterEntry::~ParameterEntry()
{
    qApp->removeEventFilter(this);
}

bool ParameterEntry::eventFilter(QObject *watched, QEvent *event)
{
    // The filter only looks: it always passes the event on, so the box still receives and inserts
    // every key.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // A key goes to the control with the focus; only text boxes carry a tag.
        auto *activeControl = qobject_cast<QLineEdit *>(watched);
        if (activeControl && isInWindow(activeControl))
            Form_KeyPress(activeControl, *static_cast<QKeyEvent *>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool ParameterEntry::isInWindow(const QWidget *widget) const
{
    // Compares top-level windows, so a line edit in a dialog or in another window counts as
    // outside.
    return m_window && widget && widget->window() == m_window->window();
}

void ParameterEntry::Form_KeyPress(QLineEdit *activeControl, const QKeyEvent &event)
{
    const QString tag = activeControl->property("Tag").toString();
    if (tag.isEmpty())
        return;
    // A record left by an earlier key is dropped so it is never matched against this key's change.
    m_rejectedKey.reset();
    // Keys that insert nothing (Backspace, Delete, arrows, Ctrl+V) are never filtered.
    if (event.key() == Qt::Key_Backspace || !insertsCharacter(event)) {
        // Setting it true makes the following textChanged a no-op, so edits made by these keys
        // stay as typed.
        m_state.skipReformat = true;
        return;
    }

    const QString text = activeControl->text();
    const auto characters = event.text().toUcs4();
    // A negative FilterKey result counts as accepted. A key text of several characters is refused
    // if any one of them is.
    const bool suits = std::all_of(characters.cbegin(), characters.cend(), [&](char32_t character) {
        return FilterKey(tag, text, keyCode(character), QLocale()) < 0;
    });
    m_state.skipReformat = suits;
    if (suits)
        return;

    const bool hasSelection = activeControl->hasSelectedText();
    // When nothing is selected, the selection start falls back to the cursor with length 0, so the
    // predicted text is always: the text before the start, then the typed text, then whatever
    // followed the selection.
    m_rejectedKey = RejectedKey{activeControl,
                                text,
                                event.text(),
                                activeControl->cursorPosition(),
                                hasSelection ? activeControl->selectionStart()
                                             : activeControl->cursorPosition(),
                                hasSelection ? int(activeControl->selectedText().size()) : 0};
    // The box inserts the key while this event is delivered; afterwards nothing is left to undo.
    QTimer::singleShot(0, this, [this] { m_rejectedKey.reset(); });
}

void ParameterEntry::txtPrimoStrip_Change()
{
    removeRejectedKey(m_txtPrimoStrip);
}

void ParameterEntry::txtUltimoStrip_Change()
{
    removeRejectedKey(m_txtUltimoStrip);
}

void ParameterEntry::txtTempoAllarme_Change()
{
    removeRejectedKey(m_txtTempoAllarme);
}

void ParameterEntry::removeRejectedKey(QLineEdit *box)
{
    // Skips the change when the last key was accepted or inserted nothing. It also skips the
    // change caused by the setText below, because the flag is already true by then.
    if (m_state.skipReformat)
        return;
    // This is set before setText so that the textChanged emitted by setText returns at once
    // instead of re-entering.
    m_state.skipReformat = true;
    const std::optional<RejectedKey> rejected = std::exchange(m_rejectedKey, std::nullopt);
    if (!rejected || rejected->box != box)
        return;
    const QString &before = rejected->textBefore;
    // Example: before "123", selection start 1, length 1 and typed "a" give "1a3". The key is
    // undone only if the box shows exactly that.
    const QString inserted = before.left(rejected->selectionStart) + rejected->typed +
                             before.mid(rejected->selectionStart + rejected->selectionLength);
    // Only the rejected key's own insertion is taken back; any other change keeps every character.
    if (box->text() != inserted)
        return;
    box->setText(before);
    if (rejected->selectionLength == 0) {
        box->setCursorPosition(rejected->cursorBefore);
        return;
    }
    // Restores the direction of the selection, since setSelection with a negative length leaves
    // the cursor at the start. With "12345", start 1, length 2 and the cursor at 1, the anchor is
    // 3 and setSelection(3, -2) selects "23" with the cursor at 1. With the cursor at 3, the
    // anchor is 1 and the call is setSelection(1, 2).
    const int anchor = rejected->cursorBefore == rejected->selectionStart
                           ? rejected->selectionStart + rejected->selectionLength
                           : rejected->selectionStart;
    box->setSelection(anchor, rejected->cursorBefore - anchor);
}

void ParameterEntry::focusChanged(QWidget *old, QWidget *now)
{
    // A box taking the focus back makes the control just entered lose it: that is no check.
    // Leaving the whole window (another program, a popup, a message box) is none either.
    if (m_takingFocusBack || !old || !isInWindow(now))
        return;
    // Only the three parameter boxes are range-checked. Other tagged boxes are key-filtered but
    // never checked.
    if (old == m_txtPrimoStrip)
        txtPrimoStrip_LostFocus();
    else if (old == m_txtUltimoStrip)
        txtUltimoStrip_LostFocus();
    else if (old == m_txtTempoAllarme)
        txtTempoAllarme_LostFocus();
}

void ParameterEntry::txtPrimoStrip_LostFocus()
{
    checkOnFocusLost(m_txtPrimoStrip, StripCodeUpperLimit);
}

void ParameterEntry::txtUltimoStrip_LostFocus()
{
    checkOnFocusLost(m_txtUltimoStrip, StripCodeUpperLimit);
}

void ParameterEntry::txtTempoAllarme_LostFocus()
{
    checkOnFocusLost(m_txtTempoAllarme, AlarmTimeUpperLimit);
}

void ParameterEntry::checkOnFocusLost(QLineEdit *box, int upperLimit)
{
    showRangeVerdict(box, checkRange(box->text(), upperLimit));
}

void ParameterEntry::showRangeVerdict(QLineEdit *box, RangeVerdict verdict)
{
    switch (verdict) {
    // An empty box keeps its current colour and only takes the focus back.
    case RangeVerdict::Empty:
        takeFocusBack(box);
        break;
    case RangeVerdict::OutOfRange:
        takeFocusBack(box);
        setForeColor(box, BgrRed, QPalette::Text);
        break;
    case RangeVerdict::InRange:
        setForeColor(box, BgrBlack, QPalette::Text);
        break;
    }
}

void ParameterEntry::colourByRange()
{
    // Uses the same limits as the focus-lost checks, so a value read from the receiver gets the
    // colour a typed value would.
    const std::pair<QLineEdit *, int> boxes[] = {{m_txtPrimoStrip, StripCodeUpperLimit},
                                                 {m_txtUltimoStrip, StripCodeUpperLimit},
                                                 {m_txtTempoAllarme, AlarmTimeUpperLimit}};
    for (const auto &[box, upperLimit] : boxes) {
        const bool inRange = checkRange(box->text(), upperLimit) == RangeVerdict::InRange;
        setForeColor(box, inRange ? BgrBlack : BgrRed, QPalette::Text);
    }
}

void ParameterEntry::takeFocusBack(QLineEdit *box)
{
    // The flag is true only while setFocus runs, which is when the resulting focusChanged arrives.
    // Afterwards it goes back to its earlier value.
    const QScopedValueRollback guard(m_takingFocusBack, true);
    box->setFocus(Qt::OtherFocusReason);
}
