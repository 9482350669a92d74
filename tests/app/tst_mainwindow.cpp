/*
 * Tests the main window, FrmK7, against a ProgramState that it reads and writes. They cover how
 * the window starts up from the stored port and its fixed layout, captions and tooltips. They
 * check that DisplayData fills the three boxes and the tone choice from configImage bytes and
 * colours each box by range. They also check that the idle panel covers the parameter frame so
 * that no focus, typing or check reaches it while covered. TempSettings keeps each test's stored
 * settings apart. The last tests check displayNamed and that the program, started with no display,
 * prints one line and exits.
 */
#include "colors.h"
#include "displaycheck.h"
#include "frmk7.h"
#include "programstate.h"
#include "tempsettings.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <vector>

// The windows here are really shown and given focus, so QTEST_MAIN supplies a full GUI
// application.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startupEnablementFollowsStoredPort_data();
    void startupEnablementFollowsStoredPort();
    void windowMatchesLayout();
    void controlsStartAsDesigned();
    void idlePanelCoversWorkArea();
    void displayDataFillsFields_data();
    void displayDataFillsFields();
    void parameterTextsReadBackFields();
    void parameterFrameTakesFocusOnlyUncovered();
    void freshValuesAreColouredByRange();
    void writeConfirmationOnIdlePanel();
    void displayNamed_data();
    void displayNamed();
    void withoutDisplayProgramSaysSoAndStops();
};

void TestMainWindow::startupEnablementFollowsStoredPort_data()
{
    // The columns give the stored text, the port the window must settle on, and whether LOAD must
    // be enabled for it.
    QTest::addColumn<QString>("stored"); // empty: no value stored at all
    QTest::addColumn<int>("currentPort");
    QTest::addColumn<bool>("loadEnabled");
    // clang-format off
    QTest::newRow("missing")   << QString()              <<  0 << false;
    QTest::newRow("zero")      << QStringLiteral("0")     <<  0 << false;
    // Surrounding spaces are ignored and -1 is kept as a valid port, while "0", letters and
    // "99999" all end at port 0 with LOAD disabled.
    QTest::newRow("spaces")    << QStringLiteral(" 2 ")   <<  2 << true;
    QTest::newRow("minus one") << QStringLiteral("-1")    << -1 << true;
    QTest::newRow("letters")   << QStringLiteral("abc")   <<  0 << false;
    QTest::newRow("too big")   << QStringLiteral("99999") <<  0 << false;
    QTest::newRow("port 4")    << QStringLiteral("4")     <<  4 << true;
    // clang-format on
}

void TestMainWindow::startupEnablementFollowsStoredPort()
{
    QFETCH(QString, stored);
    QFETCH(int, currentPort);
    QFETCH(bool, loadEnabled);
    TempSettings settings;
    // isNull, not isEmpty, tells the row with nothing stored apart from the others.
    if (!stored.isNull())
        settings.setPort(stored);

    ProgramState state;
    // 77 is set first, so a result of 0 shows the window wrote currentPort itself rather than
    // leaving a value behind.
    state.currentPort = 77;
    FrmK7 window(state);
    QCOMPARE(int(state.currentPort), currentPort);
    QCOMPARE(window.toolbarButton(FrmK7::KeyLoad)->isEnabled(), loadEnabled);
    // Only LOAD depends on the port: SAVE always starts disabled, and END and CONFIG always start
    // enabled.
    QVERIFY(!window.toolbarButton(FrmK7::KeySave)->isEnabled());
    QVERIFY(window.toolbarButton(FrmK7::KeyEnd)->isEnabled());
    QVERIFY(window.toolbarButton(FrmK7::KeyConfig)->isEnabled());
    QCOMPARE(settings.storedPort(), stored); // reading never writes the value back
}

void TestMainWindow::windowMatchesLayout()
{
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.size(), QSize(658, 439));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.windowTitle(),
             QStringLiteral("Programmatore periferiche Ricevitore K7 Corvalta Elettronica"));

    struct Expected {
        const char *name;
        QRect rect; // pixels, relative to the parent
    };
    // Each name is found anywhere among the window's descendants, but its rectangle is checked
    // against its own parent.
    const Expected layout[] = {
        // clang-format off
        {"tlbMain", {0, 0, 658, 58}},           {"frmPrepare", {2, 56, 653, 381}},
        {"Frame5", {220, 156, 213, 189}},       {"txtPrimoStrip", {150, 22, 49, 21}},
        {"txtUltimoStrip", {150, 48, 49, 21}},  {"txtTempoAllarme", {150, 74, 33, 21}},
        {"optToniBassi", {76, 144, 85, 17}},    {"Image1", {244, 70, 164, 82}},
        // clang-format on
        {"lblPrepare", {32, 136, 593, 127}},
    };
    for (const Expected &control : layout) {
        auto *widget = window.findChild<QWidget *>(QString::fromLatin1(control.name));
        // If a widget is missing, its name is printed.
        QVERIFY2(widget, control.name);
        QCOMPARE(widget->geometry(), control.rect);
    }
    // The archive at the toolbar's far end, clear of the four buttons.
    auto *toolbar = window.findChild<QToolBar *>("tlbMain");
    const QRect archive = window.findChild<QToolButton *>("ARCHIVE")->geometry();
    // The archive button must end within 12 pixels of the toolbar's right edge and start to the
    // right of END's button.
    QVERIFY(archive.right() >= toolbar->width() - 12);
    QVERIFY(archive.left() >
            toolbar->widgetForAction(window.toolbarButton("END"))->geometry().right());
}

void TestMainWindow::controlsStartAsDesigned()
{
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);

    for (const char *name : {"txtPrimoStrip", "txtUltimoStrip", "txtTempoAllarme"}) {
        auto *box = window.findChild<QLineEdit *>(QString::fromLatin1(name));
        QVERIFY2(box, name);
        QCOMPARE(box->text(), QStringLiteral("1"));
        // Each box starts as "1" and carries a Tag property of "I".
        QCOMPARE(box->property("Tag").toString(), QStringLiteral("I"));
    }
    QVERIFY(!window.findChild<QRadioButton *>("optToniAlti")->isChecked());
    QVERIFY(!window.findChild<QRadioButton *>("optToniBassi")->isChecked());
    // Neither tone is chosen at start, and optToniAlti has no Tag property at all.
    QVERIFY(!window.findChild<QRadioButton *>("optToniAlti")->property("Tag").isValid());
    QVERIFY(!window.findChild<QTimer *>("tmrBlink")->isActive());

    // Screen readers name each box by its label.
    const QList<QPair<QString, QString>> buddies = {
        {"Label2", "Primo codice strip (1-4095)"},
        {"Label3", "Ultimo codice strip (1-4095)"},
        {"Label1", "Tempo Allarme (1-255 s)"},
    };
    for (const auto &[labelName, caption] : buddies) {
        auto *label = window.findChild<QLabel *>(labelName);
        QCOMPARE(label->text(), caption);
        QVERIFY(qobject_cast<QLineEdit *>(label->buddy()));
    }

    auto *frame5 = window.findChild<QGroupBox *>("Frame5");
    QCOMPARE(frame5->title(), QStringLiteral("Parametri Operativi"));
    // The frame's title is pure blue, while a label inside it must not take on that colour.
    QCOMPARE(frame5->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(window.findChild<QLabel *>("Label2")->palette().color(QPalette::WindowText) !=
            QColor(0, 0, 255));

    // Toolbar: captions and tooltips word for word, in order, fixed in place.
    auto *toolbar = window.findChild<QToolBar *>("tlbMain");
    QVERIFY(!toolbar->isMovable());
    QCOMPARE(toolbar->contextMenuPolicy(), Qt::PreventContextMenu);
    const QStringList keys = {"CONFIG", "LOAD", "SAVE", "END"};
    const QStringList captions = {"Impostazioni", "Lettura Configurazione", "Programmazione",
                                  "Fine lavoro"};
    const QStringList tips = {
        "Imposta la posta di comunicazione con l'apparato",
        "Legge la configurazione attuale dell'apparato",
        "Memorizza la configurazione visualizzata nell'apparato",
        "Chiude l'applicazione senza salvare la configurazione nell'apparato"};
    const QList<QAction *> actions = toolbar->actions();
    // The four buttons first; the archive stands apart after them, at the far end.
    QCOMPARE(actions.size(), 6);
    QCOMPARE(actions.last()->objectName(), QStringLiteral("ARCHIVE"));
    QCOMPARE(actions.last()->text(), QStringLiteral("Archivio"));
    for (int position = 0; position < 4; ++position) {
        QCOMPARE(actions[position]->objectName(), keys[position]);
        QCOMPARE(actions[position]->text(), captions[position]);
        QCOMPARE(actions[position]->toolTip(), tips[position]);
        QVERIFY(!actions[position]->icon().isNull());
        // The caption must appear on the tool button too, not only on the action.
        auto *button = qobject_cast<QToolButton *>(toolbar->widgetForAction(actions[position]));
        QCOMPARE(button->text(), captions[position]);
    }

    QCOMPARE(window.findChild<QLabel *>("lblPrepare")->text(),
             QStringLiteral("Collegare l'apparato e premere il tasto RESET oppure uscire "
                            "dall'applicazione"));
}

void TestMainWindow::idlePanelCoversWorkArea()
{
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *idle = window.findChild<QFrame *>("framePresentation");
    // The idle panel starts 4 pixels lower than frmPrepare but has the same width.
    QCOMPARE(idle->geometry(), QRect(2, 60, 653, 380));
    QVERIFY(idle->isVisible());
    // Whatever lies under the work area is hidden by the idle panel.
    for (const char *covered : {"Frame5", "Image1", "frmPrepare"}) {
        const QWidget *child = window.findChild<QWidget *>(covered);
        // childAt returns the topmost widget, so getting the idle panel at each centre shows it
        // lies over every one of them.
        QCOMPARE(window.childAt(child->geometry().center()), idle);
    }
}

void TestMainWindow::displayDataFillsFields_data()
{
    QTest::addColumn<int>("toneByte");
    QTest::addColumn<bool>("toniAlti");
    // clang-format off
    QTest::newRow("1 high")  << 1   << true;
    QTest::newRow("0 low")   << 0   << false;
    QTest::newRow("2 low")   << 2   << false;
    // clang-format on
    QTest::newRow("255 low") << 255 << false;
}

void TestMainWindow::displayDataFillsFields()
{
    QFETCH(int, toneByte);
    QFETCH(bool, toniAlti);
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Byte 1 is the alarm time. Bytes 5 and 6 form the first strip code with the high byte first:
    // 0x10 and 0x00 give 0x1000, which is 4096. Bytes 7 and 8 form the last strip code: 0xFF and
    // 0xFF give 65535.
    state.configImage[1] = 120;
    state.configImage[5] = 0x10;
    state.configImage[6] = 0x00;
    state.configImage[7] = 0xFF;
    state.configImage[8] = 0xFF;
    state.configImage[9] = quint8(toneByte);
    state.skipReformat = false;
    window.DisplayData();

    QVERIFY(state.skipReformat);
    QCOMPARE(window.findChild<QLineEdit *>("txtTempoAllarme")->text(), QStringLiteral("120"));
    QCOMPARE(window.findChild<QLineEdit *>("txtPrimoStrip")->text(), QStringLiteral("4096"));
    QCOMPARE(window.findChild<QLineEdit *>("txtUltimoStrip")->text(), QStringLiteral("65535"));
    QCOMPARE(window.findChild<QRadioButton *>("optToniAlti")->isChecked(), toniAlti);
    // The receiver's own 65535 is out of range and shows so at once.
    for (const auto &[name, colour] :
         {std::pair{"txtTempoAllarme", BgrBlack}, std::pair{"txtPrimoStrip", BgrBlack},
          std::pair{"txtUltimoStrip", BgrRed}}) {
        QCOMPARE(window.findChild<QLineEdit *>(name)->palette().color(QPalette::Text),
                 colorFromBgr(colour));
    }
    // The two radio buttons are exclusive, so the low-tone button shows the opposite of the
    // high-tone one.
    QCOMPARE(window.findChild<QRadioButton *>("optToniBassi")->isChecked(), !toniAlti);

    QVERIFY(!window.findChild<QWidget *>("framePresentation")->isVisible());
    QVERIFY(!window.findChild<QWidget *>("frmPrepare")->isVisible());
    auto *frame5 = window.findChild<QWidget *>("Frame5");
    QWidget *atCentre = window.childAt(frame5->geometry().center());
    // A child of Frame5 may lie at its centre, so a descendant is accepted as well as the frame.
    QVERIFY(atCentre == frame5 || frame5->isAncestorOf(atCentre));
    auto *image = window.findChild<QWidget *>("Image1");
    // Once the data is shown, neither the idle panel nor frmPrepare covers the image.
    QCOMPARE(window.childAt(image->geometry().center()), image);
}

void TestMainWindow::parameterTextsReadBackFields()
{
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);
    // The window is never shown here: the texts are read back from the fields, not from anything
    // on screen.
    state.configImage[1] = 9;
    state.configImage[9] = 1;
    window.DisplayData();
    const ParameterTexts texts = window.parameterTexts();
    QCOMPARE(texts.tempoAllarme, QStringLiteral("9"));
    // The strip bytes were left untouched, and the first strip reads back as "0".
    QCOMPARE(texts.primoStrip, QStringLiteral("0"));
    QVERIFY(texts.toniAlti);
}

namespace {

// Returns false when no widget in the application has the focus.
bool focusInside(const QWidget *frame)
{
    const QWidget *focused = QApplication::focusWidget();
    return focused && frame->isAncestorOf(focused);
}

// A real key goes to the control with the focus, or to the window when none has it.
void pressTab(QWidget *window)
{
    QWidget *focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
}

} // namespace

void TestMainWindow::parameterFrameTakesFocusOnlyUncovered()
{
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);
    window.show();
    window.activateWindow();
    // The window must be active before any widget in it can hold the keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *frame5 = window.findChild<QWidget *>("Frame5");
    auto *primo = window.findChild<QLineEdit *>("txtPrimoStrip");
    auto *ultimo = window.findChild<QLineEdit *>("txtUltimoStrip");

    // Start-up, Tab, a click where a box lies under the idle panel, typing: nothing gets in.
    QVERIFY(!focusInside(frame5));
    // Six presses cycle through the reachable controls, and none of them may land inside the
    // covered frame.
    for (int press = 0; press < 6; ++press) {
        pressTab(&window);
        QVERIFY(!focusInside(frame5));
    }
    // The click is aimed at the point where the first box lies under the idle panel.
    QTest::mouseClick(&window, Qt::LeftButton, {}, primo->mapTo(&window, primo->rect().center()));
    QVERIFY(!focusInside(frame5));
    QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : &window, "77");
    // The typed "77" reaches no box, so the first box still holds its starting "1".
    QCOMPARE(primo->text(), QStringLiteral("1"));

    // Uncovered, the first box has the focus and the tab chain runs through the boxes as before.
    state.configImage[1] = 10;
    state.configImage[6] = 1;
    state.configImage[8] = 1;
    window.DisplayData();
    // QTRY_COMPARE waits because the focus may arrive only after queued events are handled.
    QTRY_COMPARE(QApplication::focusWidget(), primo);
    QCOMPARE(primo->selectedText(), QStringLiteral("1")); // typing replaces the value read
    pressTab(&window);
    QTRY_COMPARE(QApplication::focusWidget(), ultimo);
    pressTab(&window);
    QTRY_COMPARE(QApplication::focusWidget(), window.findChild<QWidget *>("txtTempoAllarme"));

    // Two invalid boxes, the focus in one, and the frame is covered: no check, no focus taken
    // back, no red mark, on the prompt screen and on the idle screen alike.
    for (const bool prompt : {true, false}) {
        // Each pass first uncovers the frame, so that the focus can be placed in a box before the
        // frame is covered again.
        window.DisplayData();
        ultimo->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), ultimo);
        state.skipReformat = true;
        primo->setText(QStringLiteral("0"));
        ultimo->setText(QString());
        // The colours are taken before covering, so any check that runs on leaving a box would
        // show up as a change.
        const QColor primoColour = primo->palette().color(QPalette::Text);
        const QColor ultimoColour = ultimo->palette().color(QPalette::Text);
        if (prompt)
            window.showPrompt(FrmK7::ResetPrompt);
        else
            window.showIdleScreen();
        QVERIFY(!focusInside(frame5));
        pressTab(&window);
        QVERIFY(!focusInside(frame5));
        // The short wait lets queued events and timers run, so a delayed focus grab or check would
        // have happened by now.
        QTest::qWait(20);
        QVERIFY(!focusInside(frame5));
        QCOMPARE(primo->palette().color(QPalette::Text), primoColour);
        QCOMPARE(ultimo->palette().color(QPalette::Text), ultimoColour);
        // The empty box is left empty; nothing refills it when it is covered.
        QCOMPARE(ultimo->text(), QString());
    }
}

void TestMainWindow::freshValuesAreColouredByRange()
{
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *tempo = window.findChild<QLineEdit *>("txtTempoAllarme");
    auto *primo = window.findChild<QLineEdit *>("txtPrimoStrip");
    auto *ultimo = window.findChild<QLineEdit *>("txtUltimoStrip");

    // The operator marks a box red by leaving 0 in it, then a read brings valid values.
    state.configImage[1] = 5;
    state.configImage[6] = 7;
    state.configImage[8] = 9;
    window.DisplayData();
    tempo->setFocus();
    tempo->selectAll();
    QTest::keyClicks(tempo, QStringLiteral("0"));
    QTest::keyClick(tempo, Qt::Key_Tab);
    // A 0 in the alarm box turns it red and keeps the focus there after Tab.
    QTRY_COMPARE(QApplication::focusWidget(), tempo);
    QCOMPARE(tempo->palette().color(QPalette::Text), colorFromBgr(BgrRed));

    // A fresh read replaces the 0 with 5 and turns the box black, without moving the focus.
    window.DisplayData();
    QCOMPARE(tempo->text(), QStringLiteral("5"));
    QCOMPARE(tempo->palette().color(QPalette::Text), colorFromBgr(BgrBlack));
    QCOMPARE(QApplication::focusWidget(), tempo); // the focus stays where it was

    // Erased memory: both strip codes read 65535 and alarm 0, red at once, the focus untouched.
    state.configImage.fill(0xFF);
    state.configImage[1] = 0;
    window.DisplayData();
    for (QLineEdit *box : {tempo, primo, ultimo})
        QCOMPARE(box->palette().color(QPalette::Text), colorFromBgr(BgrRed));
    QCOMPARE(QApplication::focusWidget(), tempo);

    // Editing marks as before: correct the alarm time and leave it.
    tempo->selectAll();
    QTest::keyClicks(tempo, QStringLiteral("30"));
    QTest::keyClick(tempo, Qt::Key_Tab);
    // 30 is accepted, so this time Tab moves the focus away and the box turns black.
    QTRY_VERIFY(QApplication::focusWidget() != tempo);
    QCOMPARE(tempo->palette().color(QPalette::Text), colorFromBgr(BgrBlack));
}

void TestMainWindow::writeConfirmationOnIdlePanel()
{
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *idle = window.findChild<QFrame *>("framePresentation");
    // The confirmation label belongs to the idle panel, so it shows only where that panel shows.
    auto *confirmation = idle->findChild<QLabel *>("lblEsitoScrittura");
    QVERIFY(confirmation);
    QVERIFY(!confirmation->isVisible());

    window.showWriteConfirmation(QTime(9, 5));
    QVERIFY(confirmation->isVisible());
    // QTime(9, 5) is written with two-digit hours and minutes, as 09:05.
    QCOMPARE(confirmation->text(),
             QStringLiteral("Configurazione scritta nell'apparato alle 09:05"));
    // The label must lie wholly inside the panel, with no part clipped.
    QVERIFY(idle->rect().contains(confirmation->geometry()));

    window.hideWriteConfirmation();
    QVERIFY(!confirmation->isVisible());
}

void TestMainWindow::displayNamed_data()
{
    QTest::addColumn<QStringList>("variables"); // set in the environment
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("named");
    const QStringList none;
    // clang-format off
    QTest::newRow("nothing")            << none                              << none                                  << false;
    QTest::newRow("X11")                << QStringList{"DISPLAY"}            << none                                  << true;
    QTest::newRow("Wayland")            << QStringList{"WAYLAND_DISPLAY"}    << none                                  << true;
    QTest::newRow("QT_QPA_PLATFORM")    << QStringList{"QT_QPA_PLATFORM"}    << none                                  << true;
    QTest::newRow("-platform")          << none                              << QStringList{"-platform", "offscreen"} << true;
    QTest::newRow("--platform")         << none                              << QStringList{"--platform", "offscreen"} << true;
    // -platform counts only when a value follows it; a bare argument or an unrelated variable such
    // as XDG_SESSION_TYPE does not name a display.
    QTest::newRow("-platform, no value") << none                             << QStringList{"-platform"}              << false;
    QTest::newRow("other argument")     << none                              << QStringList{"offscreen"}              << false;
    QTest::newRow("other variable")     << QStringList{"XDG_SESSION_TYPE"}   << none                                  << false;
    // clang-format on
}

void TestMainWindow::displayNamed()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, arguments);
    QFETCH(bool, named);
    // storage keeps each byte array alive while argv holds pointers into it, and its first entry
    // is the program name, as in a real argv.
    QList<QByteArray> storage{"k7programmer"};
    for (const QString &argument : arguments)
        storage.append(argument.toLocal8Bit());
    std::vector<const char *> argv;
    for (const QByteArray &argument : storage)
        argv.push_back(argument.constData());
    // isSet reports a variable as set only when the row lists it, so the result does not depend on
    // the machine's own environment.
    const auto isSet = [&](const char *variable) {
        return variables.contains(QString::fromLatin1(variable));
    };
    // The leading :: calls the free function, not this test slot of the same name.
    QCOMPARE(::displayNamed(isSet, int(argv.size()), argv.data()), named);
}

void TestMainWindow::withoutDisplayProgramSaysSoAndStops()
{
    TempSettings settings;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(K7PROGRAMMER_PATH), {});
    // The program must stop on its own, so a process that keeps waiting for a display fails after
    // 60 seconds.
    QVERIFY2(program.waitForFinished(60000), "the program kept running without a display");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    const QString error = QString::fromLocal8Bit(program.readAllStandardError());
    // Exactly one newline means the message is a single line, with nothing else written to
    // standard error.
    QCOMPARE(error.count(QLatin1Char('\n')), 1);
    QVERIFY2(error.contains(QStringLiteral("sessione desktop (X11 o Wayland)")), qPrintable(error));
    // Nothing may go to standard output when the program stops for lack of a display.
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
