/*
 * Tests how a ParameterEntry attached to a window of three tagged line edits and two radio buttons
 * reacts to keys, clipboard pastes, focus moves and direct verdict calls. The test checks the
 * resulting text, cursor, text colour, focus owner and the shared ProgramState::skipReformat flag.
 * EntryWindow builds the frame, and init builds a fresh one for every test or data row, then waits
 * until the window is active, because the Tab, click and focus assertions need an active window.
 * Values the receiver would show are set through display(), which raises the flag before the text
 * changes, and the tests then check what keystrokes and focus changes do to it.
 */
#include "colors.h"
#include "parameterentry.h"
#include "programstate.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// The parameter frame as the main window builds it: three tagged boxes, then the tone options.
struct EntryWindow {
    // Every box starts with the text "1" and the property Tag set to "I". The ParameterEntry is
    // created last because its arguments come from box(), which finds only children that already
    // exist.
    EntryWindow()
    {
        // A default text colour that is neither black nor red, so that a check shows.
        QPalette palette = window.palette();
        palette.setColor(QPalette::Text, QColor(0x20, 0x40, 0x60));
        window.setPalette(palette);
        auto *layout = new QVBoxLayout(&window);
        // These object names are the keys that box() and every test use, so a rename here must be
        // matched everywhere.
        for (const char *name : {"txtPrimoStrip", "txtUltimoStrip", "txtTempoAllarme"}) {
            auto *box = new QLineEdit(QStringLiteral("1"), &window);
            box->setObjectName(QString::fromLatin1(name));
            box->setProperty("Tag", QStringLiteral("I"));
            layout->addWidget(box);
        }
        for (const char *name : {"optToniAlti", "optToniBassi"}) {
            auto *option = new QRadioButton(QString::fromLatin1(name), &window);
            option->setObjectName(QString::fromLatin1(name));
            layout->addWidget(option);
        }
        // No pointer is kept: the entry is a child of the window, is destroyed with it, and
        // entry() finds it again by type.
        new ParameterEntry(state, &window, box("txtPrimoStrip"), box("txtUltimoStrip"),
                           box("txtTempoAllarme"), &window);
    }

    QLineEdit *box(const char *name) const
    {
        // findChild returns nullptr for an unknown name, and the callers dereference the result
        // without a check, so a misspelled name crashes the test instead of failing it.
        return window.findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QRadioButton *option(const char *name) const
    {
        return window.findChild<QRadioButton *>(QString::fromLatin1(name));
    }
    // findChild returns the first ParameterEntry child, and the constructor creates exactly one.
    ParameterEntry *entry() const { return window.findChild<ParameterEntry *>(); }

    // What the main window does when it shows values read from the receiver.
    void display(const char *name, const QString &text)
    {
        // The flag is set before setText, so it already holds when the text change is delivered.
        state.skipReformat = true;
        box(name)->setText(text);
    }

    // state is declared before window, so it is built first and destroyed after the window and its
    // children, including the ParameterEntry that was given it.
    ProgramState state;
    QWidget window;
};

QColor textColour(const QLineEdit *box)
{
    // Reads the box's own palette. A box that was never marked inherits the window palette, so it
    // reports the default set in the constructor.
    return box->palette().color(QPalette::Text);
}

void clearBox(QLineEdit *box)
{
    // Clears through a real Backspace key, so the entry sees the edit as typing, unlike
    // QLineEdit::clear().
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
}

} // namespace

class TestParameterEntry : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void typing_data();
    void typing();
    void changeWithoutKeyAfterRejectedKeyLosesNothing();
    void keysOnOptionButtonLeaveFlagAlone_data();
    void keysOnOptionButtonLeaveFlagAlone();
    void displayedValuesKeepEveryDigit();

    void rangeCheckOnLeaving_data();
    void rangeCheckOnLeaving();
    void emptyBoxKeepsColourAndRedTurnsBlack();
    void pastedLettersAreOutOfRange();
    void twoInvalidBoxesDoNotPassFocusBackAndForth();
    void leavingWholeWindowIsNoCheck_data();
    void leavingWholeWindowIsNoCheck();
    void verdictForWriteMarksBoxAndTakesFocus();

private:
    // Rebuilt in init and dropped in cleanup, so colour, focus, clipboard-driven text and the flag
    // never carry from one row to the next.
    std::unique_ptr<EntryWindow> m_fixture;
    // Taken from the first box after the window is shown, so every colour comparison uses the
    // palette the boxes actually inherit.
    QColor m_defaultText;
};

void TestParameterEntry::init()
{
    m_fixture = std::make_unique<EntryWindow>();
    m_fixture->window.show();
    m_fixture->window.activateWindow();
    // Focus and key delivery depend on the window being active. Without this wait, the
    // setFocus/QTRY_VERIFY pairs in the tests could time out.
    QVERIFY(QTest::qWaitForWindowActive(&m_fixture->window));
    m_defaultText = textColour(m_fixture->box("txtPrimoStrip"));
    QCOMPARE(m_defaultText, QColor(0x20, 0x40, 0x60));
}

void TestParameterEntry::cleanup()
{
    m_fixture.reset();
}

void TestParameterEntry::typing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedCursor");

    auto clicks = [](const QString &text) {
        QTestEventList keys;
        keys.addKeyClicks(text);
        return keys;
    };
    auto click = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTestEventList keys;
        keys.addKeyClick(key, modifiers);
        return keys;
    };
    // Each of these sequences sends a rejected key before an edit key, to show the rejection does
    // not swallow the key that follows.
    QTestEventList xThenBackspace = clicks("x");
    xThenBackspace.addKeyClick(Qt::Key_Backspace);
    QTestEventList xThenDelete = clicks("x");
    xThenDelete.addKeyClick(Qt::Key_Delete);
    QTestEventList leftHomeDigit = click(Qt::Key_Left);
    leftHomeDigit.addKeyClick(Qt::Key_Home);
    leftHomeDigit.addKeyClicks("1");
    QTestEventList xThenPaste = clicks("x");
    xThenPaste.addKeyClick(Qt::Key_V, Qt::ControlModifier);

    // The clipboard holds 1234; each row is typed into the three boxes in turn, so its
    // result must be in range for the strip codes.
    // clang-format off
    QTest::newRow("1, x, 2 at the end")             << ""    << 0 << 0 << clicks("1x2")      << "12"    << 2;
    QTest::newRow("x after the 1 of 123")           << "123" << 1 << 0 << clicks("x")        << "123"   << 1;
    // setSelection(1, 2) selects "23" and leaves the cursor at 3. The rejected x neither replaces
    // the selection nor moves the cursor, so both stay as they were.
    QTest::newRow("x over selected digits")         << "123" << 1 << 2 << clicks("x")        << "123"   << 3;
    QTest::newRow("comma")                          << "12"  << 2 << 0 << clicks(",")        << "12"    << 2;
    QTest::newRow("full stop")                      << "12"  << 2 << 0 << clicks(".")        << "12"    << 2;
    QTest::newRow("space and minus")                << "12"  << 2 << 0 << clicks(" -")       << "12"    << 2;
    QTest::newRow("digit inside")                   << "13"  << 1 << 0 << clicks("2")        << "123"   << 2;
    QTest::newRow("Backspace")                      << "123" << 3 << 0 << click(Qt::Key_Backspace) << "12" << 2;
    QTest::newRow("Backspace after a rejected key") << "12"  << 2 << 0 << xThenBackspace     << "1"     << 1;
    QTest::newRow("Delete after a rejected key")    << "123" << 1 << 0 << xThenDelete        << "13"    << 1;
    // Traced: "23" with the cursor at 2, Left moves it to 1, Home to 0, and the typed 1 gives
    // "123" with the cursor at 1.
    QTest::newRow("arrows and Home pass")           << "23"  << 2 << 0 << leftHomeDigit      << "123"   << 1;
    QTest::newRow("Ctrl+V into an empty box")       << ""    << 0 << 0 << click(Qt::Key_V, Qt::ControlModifier) << "1234" << 4;
    QTest::newRow("Ctrl+V after a rejected key")    << ""    << 0 << 0 << xThenPaste         << "1234"  << 4;
    // clang-format on
}

void TestParameterEntry::typing()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(int, selectionLength);
    QFETCH(QTestEventList, keys);
    QFETCH(QString, expected);
    QFETCH(int, expectedCursor);

    // Set on every call because other tests overwrite the shared system clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("1234"));
    // The same row runs on all three boxes, so all of them must filter keys the same way.
    // display() resets the text and sets the flag again on each pass.
    for (const char *name : {"txtPrimoStrip", "txtUltimoStrip", "txtTempoAllarme"}) {
        QLineEdit *box = m_fixture->box(name);
        m_fixture->display(name, text);
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        // A selection and a plain cursor are mutually exclusive here: setSelection also moves the
        // cursor to the end of the selection.
        if (selectionLength > 0)
            box->setSelection(cursor, selectionLength);
        else
            box->setCursorPosition(cursor);

        // QTestEventList can be replayed, so the same key sequence goes to each box in turn.
        keys.simulate(box);
        QCOMPARE(box->text(), expected);
        QCOMPARE(box->cursorPosition(), expectedCursor);
        // Every row, including those with rejected keys, must leave the flag that display() set
        // still raised.
        QVERIFY(m_fixture->state.skipReformat);
    }
}

void TestParameterEntry::changeWithoutKeyAfterRejectedKeyLosesNothing()
{
    QLineEdit *box = m_fixture->box("txtUltimoStrip");
    m_fixture->display("txtUltimoStrip", QStringLiteral("123"));
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());

    // A full box takes no character, so the rejected key changes nothing.
    box->setMaxLength(3);
    box->setCursorPosition(1);
    QTest::keyClicks(box, QStringLiteral("x"));
    QCOMPARE(box->text(), QStringLiteral("123"));
    QVERIFY(!m_fixture->state.skipReformat);
    // 32767 is QLineEdit's default maximum length, so the box can take text again for the steps
    // below.
    box->setMaxLength(32767);
    box->setCursorPosition(1);

    // Then the context menu's Delete and Paste, which come without a key.
    box->del();
    QCOMPARE(box->text(), QStringLiteral("13"));
    QTest::keyClicks(box, QStringLiteral("x"));
    QGuiApplication::clipboard()->setText(QStringLiteral("40"));
    // The x is dropped and leaves the cursor at 1, so "40" lands between 1 and 3, giving "1403".
    box->paste();
    QCOMPARE(box->text(), QStringLiteral("1403"));
}

void TestParameterEntry::keysOnOptionButtonLeaveFlagAlone_data()
{
    QTest::addColumn<bool>("flag");
    QTest::newRow("false") << false;
    QTest::newRow("true") << true;
}

// Keys on a radio button must not touch the flag, whichever value it had. Space still checks the
// button, so the keys do reach it.
void TestParameterEntry::keysOnOptionButtonLeaveFlagAlone()
{
    QFETCH(bool, flag);
    QRadioButton *option = m_fixture->option("optToniAlti");
    option->setFocus();
    QTRY_VERIFY(option->hasFocus());

    m_fixture->state.skipReformat = flag;
    QTest::keyClicks(option, QStringLiteral("x1."));
    QTest::keyClick(option, Qt::Key_Space);
    QTest::keyClick(option, Qt::Key_Backspace);
    QCOMPARE(m_fixture->state.skipReformat, flag);
    QVERIFY(option->isChecked());
}

void TestParameterEntry::displayedValuesKeepEveryDigit()
{
    QLineEdit *primo = m_fixture->box("txtPrimoStrip");
    primo->setFocus();
    QTRY_VERIFY(primo->hasFocus());
    // A rejected key first, so the displayed values below follow a rejection.
    QTest::keyClicks(primo, QStringLiteral("x"));

    m_fixture->display("txtTempoAllarme", QStringLiteral("300"));
    m_fixture->display("txtPrimoStrip", QStringLiteral("4096"));
    m_fixture->display("txtUltimoStrip", QStringLiteral("65535"));
    QCOMPARE(m_fixture->box("txtTempoAllarme")->text(), QStringLiteral("300"));
    QCOMPARE(primo->text(), QStringLiteral("4096"));
    QCOMPARE(m_fixture->box("txtUltimoStrip")->text(), QStringLiteral("65535"));
    QVERIFY(m_fixture->state.skipReformat);
}

// The rows probe both sides of each bound the tests use: strips 1 to 4096, alarm 1 to 255. Leading
// zeros pass. An empty box keeps its colour but still holds focus. 4294967297 is 2^32 + 1 and must
// stay out of range, not wrap to 1.
void TestParameterEntry::rangeCheckOnLeaving_data()
{
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("keepsFocus");

    // clang-format off
    QTest::newRow("strip 4096")       << "txtPrimoStrip"   << "4096" << "black"   << false;
    QTest::newRow("strip 4097")       << "txtPrimoStrip"   << "4097" << "red"     << true;
    QTest::newRow("strip 0")          << "txtUltimoStrip"  << "0"    << "red"     << true;
    QTest::newRow("strip 1")          << "txtUltimoStrip"  << "1"    << "black"   << false;
    QTest::newRow("strip 007")        << "txtPrimoStrip"   << "007"  << "black"   << false;
    QTest::newRow("last strip 4097")  << "txtUltimoStrip"  << "4097" << "red"     << true;
    QTest::newRow("alarm 255")        << "txtTempoAllarme" << "255"  << "black"   << false;
    QTest::newRow("alarm 256")        << "txtTempoAllarme" << "256"  << "red"     << true;
    QTest::newRow("alarm 0")          << "txtTempoAllarme" << "0"    << "red"     << true;
    QTest::newRow("alarm 1")          << "txtTempoAllarme" << "1"    << "black"   << false;
    QTest::newRow("strip empty")      << "txtPrimoStrip"   << ""     << "default" << true;
    QTest::newRow("alarm empty")      << "txtTempoAllarme" << ""     << "default" << true;
    QTest::newRow("beyond 32 bits")   << "txtUltimoStrip"  << "4294967297" << "red" << true;
    // clang-format on
}

// display() puts the text in without a check, so the box starts in the default colour. Only the
// Tab away triggers the verdict.
void TestParameterEntry::rangeCheckOnLeaving()
{
    QFETCH(QString, boxName);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QFETCH(bool, keepsFocus);

    const QByteArray name = boxName.toLatin1();
    QLineEdit *box = m_fixture->box(name.constData());
    m_fixture->display(name.constData(), text);
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    QCOMPARE(textColour(box), m_defaultText);

    QTest::keyClick(box, Qt::Key_Tab);
    // Red and empty verdicts keep focus in the box. A black verdict lets focus leave, and the
    // check only needs some other widget to have it.
    if (keepsFocus)
        QTRY_COMPARE(QApplication::focusWidget(), box);
    else
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() != box);
    // Rows name the colour as a string. Any name other than red or black means the inherited
    // default.
    const QColor expected = colour == "red"     ? colorFromBgr(BgrRed)
                            : colour == "black" ? colorFromBgr(BgrBlack)
                                                : m_defaultText;
    QCOMPARE(textColour(box), expected);
    // The check only colours the box and never rewrites its text, for example "007" stays as
    // typed.
    QCOMPARE(box->text(), text);
}

// Traced: 0 turns red and keeps focus. Emptied, it stays red and still keeps focus. Then 5 turns
// black and lets focus pass to the next box. Emptied again later, it keeps black yet still holds
// focus.
void TestParameterEntry::emptyBoxKeepsColourAndRedTurnsBlack()
{
    QLineEdit *primo = m_fixture->box("txtPrimoStrip");
    QLineEdit *ultimo = m_fixture->box("txtUltimoStrip");
    m_fixture->display("txtPrimoStrip", QStringLiteral("0"));
    primo->setFocus();
    QTRY_VERIFY(primo->hasFocus());

    QTest::keyClick(primo, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(textColour(primo), colorFromBgr(BgrRed));

    clearBox(primo);
    QTest::keyClick(primo, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(textColour(primo), colorFromBgr(BgrRed));

    QTest::keyClicks(primo, QStringLiteral("5"));
    QTest::keyClick(primo, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), ultimo);
    QCOMPARE(textColour(primo), colorFromBgr(BgrBlack));

    QTest::keyClick(ultimo, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    clearBox(primo);
    QTest::keyClick(primo, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(textColour(primo), colorFromBgr(BgrBlack));
}

// Ctrl+V bypasses the per-key filter, so letters can enter the box. The range check on leaving
// must then treat "12ab" as out of range.
void TestParameterEntry::pastedLettersAreOutOfRange()
{
    QLineEdit *tempo = m_fixture->box("txtTempoAllarme");
    tempo->setFocus();
    QTRY_VERIFY(tempo->hasFocus());
    QGuiApplication::clipboard()->setText(QStringLiteral("12ab"));
    tempo->selectAll();
    QTest::keyClick(tempo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(tempo->text(), QStringLiteral("12ab"));

    QTest::keyClick(tempo, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), tempo);
    QCOMPARE(textColour(tempo), colorFromBgr(BgrRed));
}

// A red box takes focus back when the user clicks another box. The clicked box is not checked on
// the way, so its 5000 keeps the default colour.
void TestParameterEntry::twoInvalidBoxesDoNotPassFocusBackAndForth()
{
    QLineEdit *primo = m_fixture->box("txtPrimoStrip");
    QLineEdit *ultimo = m_fixture->box("txtUltimoStrip");
    m_fixture->display("txtPrimoStrip", QStringLiteral("0"));
    m_fixture->display("txtUltimoStrip", QStringLiteral("5000"));
    primo->setFocus();
    QTRY_VERIFY(primo->hasFocus());

    QTest::keyClick(primo, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(textColour(primo), colorFromBgr(BgrRed));
    QCOMPARE(textColour(ultimo), m_defaultText);

    QTest::mouseClick(ultimo, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(textColour(ultimo), m_defaultText);

    // Correct the first box, leave the second one red, then turn to the first box again.
    clearBox(primo);
    QTest::keyClicks(primo, QStringLiteral("1"));
    QTest::keyClick(primo, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), ultimo);
    // Set after the first box passed its check, so its black colour no longer matches its text.
    // The later Backtab shows it is not checked again while the second box is red.
    m_fixture->display("txtPrimoStrip", QStringLiteral("0"));
    QTest::keyClick(ultimo, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_COMPARE(QApplication::focusWidget(), ultimo);
    QCOMPARE(textColour(ultimo), colorFromBgr(BgrRed));
    QCOMPARE(textColour(primo), colorFromBgr(BgrBlack));
}

void TestParameterEntry::leavingWholeWindowIsNoCheck_data()
{
    QTest::addColumn<bool>("popup");
    QTest::newRow("another window") << false;
    QTest::newRow("popup menu") << true;
}

// Focus lost to another window or to a popup menu is not a leave: the out-of-range 0 keeps the
// default colour. The check runs only on the Tab after focus returns.
void TestParameterEntry::leavingWholeWindowIsNoCheck()
{
    QFETCH(bool, popup);
    QLineEdit *primo = m_fixture->box("txtPrimoStrip");
    m_fixture->display("txtPrimoStrip", QStringLiteral("0"));
    primo->setFocus();
    QTRY_VERIFY(primo->hasFocus());

    if (popup) {
        // The menu is a child of the main window, so it is destroyed with this block even if
        // close() does not hide it.
        QMenu menu(&m_fixture->window);
        menu.addAction(QStringLiteral("Incolla"));
        menu.popup(primo->mapToGlobal(QPoint(0, 0)));
        QTRY_VERIFY(menu.isVisible());
        QCOMPARE(textColour(primo), m_defaultText);
        menu.close();
    } else {
        QWidget other;
        auto *otherBox = new QLineEdit(&other);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_COMPARE(QApplication::focusWidget(), otherBox);
        QCOMPARE(textColour(primo), m_defaultText);
        // Reactivated before other leaves scope, so focus returns to the main window and not to
        // whatever the platform picks.
        m_fixture->window.activateWindow();
    }
    QVERIFY(QTest::qWaitForWindowActive(&m_fixture->window));
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(textColour(primo), m_defaultText);

    QTest::keyClick(primo, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(textColour(primo), colorFromBgr(BgrRed));
}

// showRangeVerdict marks the given box and moves focus to it, even away from a box that holds an
// unchecked out-of-range value. An Empty verdict moves focus without changing the colour, and it
// leaves the earlier red mark on the other box.
void TestParameterEntry::verdictForWriteMarksBoxAndTakesFocus()
{
    QLineEdit *primo = m_fixture->box("txtPrimoStrip");
    QLineEdit *ultimo = m_fixture->box("txtUltimoStrip");
    QLineEdit *tempo = m_fixture->box("txtTempoAllarme");
    m_fixture->display("txtTempoAllarme", QStringLiteral("999"));
    tempo->setFocus();
    QTRY_VERIFY(tempo->hasFocus());

    m_fixture->entry()->showRangeVerdict(primo, RangeVerdict::OutOfRange);
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(textColour(primo), colorFromBgr(BgrRed));
    QCOMPARE(textColour(tempo), m_defaultText);

    m_fixture->display("txtUltimoStrip", QString());
    m_fixture->entry()->showRangeVerdict(ultimo, RangeVerdict::Empty);
    QTRY_COMPARE(QApplication::focusWidget(), ultimo);
    QCOMPARE(textColour(ultimo), m_defaultText);
    QCOMPARE(textColour(primo), colorFromBgr(BgrRed));
}

// QTEST_MAIN creates the application object and runs every private slot. The moc include is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestParameterEntry)
#include "tst_parameterentry.moc"
