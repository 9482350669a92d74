// The window's archive: earlier reads brought back, image files opened and saved.
#include "archivedialog.h"
#include "archivemenu.h"
#include "archiveworkflow.h"
#include "backupstore.h"
#include "frmk7.h"
#include "imagearchive.h"
#include "italianqttexts.h"
#include "k7simprocess.h"
#include "programstate.h"
#include "qserialportlink.h"
#include "tempsettings.h"
#include "toolbarworkflow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <functional>

using namespace std::chrono_literals;

namespace {

// A receiver memory as a write would leave it: alarm, strips, tones, zeros and "Z".
QByteArray memoryOf(int alarm, int first, int last, bool highTones)
{
    // 64 bytes, the only size the image file and archive checks accept: the refusal rows expect
    // "invece di 64" for 0, 63, 65 and 4096 bytes. Every byte not set below stays zero.
    QByteArray memory(64, '\0');
    memory[0] = char(alarm);
    // Each strip number takes two bytes, high byte first. For example, a first strip of 4096 puts
    // 0x10 at 4 and 0x00 at 5, and 65535 puts 0xFF at both 6 and 7.
    memory[4] = char(first >> 8);
    memory[5] = char(first & 0xFF);
    memory[6] = char(last >> 8);
    memory[7] = char(last & 0xFF);
    // Only 1 is written for high tones. fileOpensAsAReadShowsIt stores 2 here and expects the
    // window to show low tones.
    memory[8] = char(highTones ? 1 : 0);
    memory[63] = 'Z';
    return memory;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed check returns from this helper alone. The test is already marked failed and goes
    // on, and its later comparisons then fail on the missing bytes.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives empty bytes, which never equal an expected image.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the modal dialogs to come, one action each, in the order they appear on screen.
struct ModalAnswer {
    using Act = std::function<void(QWidget *)>;
    explicit ModalAnswer(Act act)
        : ModalAnswer(QList<Act>{std::move(act)})
    {
    }
    explicit ModalAnswer(QList<Act> acts)
        : pending(std::move(acts))
    {
        // The timer polls every 10 ms because a modal dialog runs its own event loop and holds the
        // test's call until it closes. The timer still fires inside that loop.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            // answered keeps the dialog last handled, so a dialog still on screen after its action
            // is not answered twice. Being a QPointer, it turns null when that dialog is deleted.
            if (!modal || modal == answered || pending.isEmpty())
                return;
            answered = modal;
            // seen lists the objectName of each answered dialog in turn, so a test can check which
            // dialogs appeared and in what order.
            seen.append(modal->objectName());
            pending.takeFirst()(modal);
            // Once every action has been used, polling stops, and any dialog that appears later
            // gets no answer.
            if (pending.isEmpty())
                timer.stop();
        });
        timer.start(10);
    }
    QList<Act> pending;
    QPointer<QWidget> answered;
    QTimer timer;
    QStringList seen;
};

// Looks through every push button below the box for the exact caption, accents included, as with
// "Sì". If none matches, a failure naming the caption is recorded.
void clickButton(QWidget *box, const QString &caption)
{
    for (QPushButton *button : box->findChildren<QPushButton *>()) {
        if (button->text() == caption) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(caption)));
}

// The window with its two workflows, a private settings and data folder, and k7sim when asked.
struct Bench {
    // Members are destroyed in reverse order of these declarations. The spies and workflows
    // therefore go before the link, window and state they were given, and the window goes before
    // state.
    QTemporaryDir data;
    QTemporaryDir files;
    TempSettings settings;
    std::unique_ptr<K7SimProcess> sim;
    ProgramState state;
    std::unique_ptr<FrmK7> window;
    QSerialPortLink link;
    std::unique_ptr<ToolbarWorkflow> workflow;
    std::unique_ptr<ArchiveWorkflow> archive;
    std::unique_ptr<QSignalSpy> informed;
    std::unique_ptr<QSignalSpy> archiveInformed;
    std::unique_ptr<QSignalSpy> ended;

    explicit Bench(const QStringList &simArguments = {})
    {
        // Set before the window and workflows are built, and unset in the destructor.
        // backupWrittenBackThroughTheWindow stores copies with BackupStore while this temporary
        // folder is in place.
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        // With no arguments, no simulator runs and no port path is set, and those tests only open
        // and save files.
        if (!simArguments.isEmpty()) {
            sim = std::make_unique<K7SimProcess>(simArguments);
            QVERIFY2(sim->start(), qPrintable(sim->errorString()));
            // Port 1 is pointed at the simulator's device, and then port 1 is chosen in the
            // settings.
            settings.setPortPath(1, sim->devicePath());
            settings.setPort(QStringLiteral("1"));
        }
        window = std::make_unique<FrmK7>(state);
        workflow = std::make_unique<ToolbarWorkflow>(*window, state, link);
        archive = std::make_unique<ArchiveWorkflow>(*window, *workflow);
        informed = std::make_unique<QSignalSpy>(workflow.get(), &ToolbarWorkflow::operatorInformed);
        archiveInformed =
            std::make_unique<QSignalSpy>(archive.get(), &ArchiveWorkflow::operatorInformed);
        // The spies are made before show(), so nothing emitted afterwards is missed. informed and
        // archiveInformed collect operator messages from the two workflows, and ended counts
        // requests to end the program.
        ended = std::make_unique<QSignalSpy>(workflow.get(), &ToolbarWorkflow::programEndRequested);
        window->show();
        // The keyboard shortcuts and mouse clicks in the tests need the window to be active.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    ~Bench()
    {
        // Message boxes a test left open are closed while the window still exists.
        for (QMessageBox *box : window->findChildren<QMessageBox *>())
            box->close();
        qunsetenv("XDG_DATA_HOME");
    }

    ArchiveMenu *menu() const { return window->archiveMenu(); }
    QLineEdit *box(const char *name) const { return window->findChild<QLineEdit *>(name); }
    // Returns alarm, first strip, last strip and tone choice as the operator sees them. For
    // example, memoryOf(20, 2, 3, true) opened shows {"20", "2", "3", "alti"}.
    QStringList shown() const
    {
        return {box("txtTempoAllarme")->text(), box("txtPrimoStrip")->text(),
                box("txtUltimoStrip")->text(),
                window->findChild<QRadioButton *>("optToniAlti")->isChecked()
                    ? QStringLiteral("alti")
                    : QStringLiteral("bassi")};
    }
    bool parametersVisible() const { return window->findChild<QWidget *>("Frame5")->isVisible(); }
    void click(const QString &key)
    {
        auto *toolbar = window->findChild<QToolBar *>("tlbMain");
        // Clicks the widget the toolbar made for the action, as an operator would, instead of
        // triggering the action directly.
        QTest::mouseClick(toolbar->widgetForAction(window->toolbarButton(key)), Qt::LeftButton);
    }
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(files.path()).filePath(name);
        writeFile(path, bytes);
        return path;
    }
    // A closed dialog gives the activation back on a desktop; the offscreen platform needs asking.
    void shortcut(Qt::Key key)
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), key, Qt::ControlModifier);
    }
    void retype(const char *name, const QString &text)
    {
        // Typing goes through key events, as an operator's edit does. Focus plus select-all make
        // the typed text replace the whole box.
        QLineEdit *field = box(name);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    QString lastArchiveMessage() const
    {
        // Joins the two arguments of the last archive operatorInformed emission with a space, or
        // gives an empty string when none came. Tests match its start or a part of it.
        return archiveInformed->isEmpty()
                   ? QString()
                   : archiveInformed->last().at(0).toString() + QLatin1Char(' ') +
                         archiveInformed->last().at(1).toString();
    }
};

} // namespace

// Most tests build their own Bench, so folders, settings and windows do not carry over from one
// test to the next.
class TestArchive : public QObject {
    Q_OBJECT
private slots:
    void listIsNewestFirstAndDecoded();
    void dialogMarksWhatCannotBeWritten();
    void imageFileRefusals_data();
    void imageFileRefusals();
    void fileOpensAsAReadShowsIt();
    void saveRefusedWhileOutOfRange_data();
    void saveRefusedWhileOutOfRange();
    void saveAndOpenGiveTheSameBytes();
    void editsAreNotReplacedUnasked_data();
    void editsAreNotReplacedUnasked();
    void archiveClosedDuringTransfers_data();
    void archiveClosedDuringTransfers();
    void archiveClosedWhileReading();
    void droppedFileOpens();
    void backupWrittenBackThroughTheWindow();
    void fileDialogSpeaksItalian();
};

void TestArchive::listIsNewestFirstAndDecoded()
{
    QTemporaryDir data;
    // The test uses its own data folder without a Bench, since no window is needed to list the
    // archive.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    const QDateTime noon(QDate(2026, 12, 1), QTime(12, 0, 0));
    // The oldest copy, an hour before noon, is stored with a device path. entries[4].source
    // expects only the path's last part.
    QVERIFY(BackupStore::store(memoryOf(30, 1, 4096, true), QStringLiteral("/dev/ttyUSB0"),
                               noon.addSecs(-3600))
                .ok());
    QVERIFY(BackupStore::store(memoryOf(0, 5000, 65535, false), noon).ok());
    QVERIFY(BackupStore::store(memoryOf(10, 7, 8, false), noon).ok()); // same second: number 2
    const QDir folder(BackupStore::directory());
    // Two hand-made files are named like copies taken one and two hours after noon, with wrong
    // sizes. The text file does not match the copies' naming and is left out.
    writeFile(folder.filePath(QStringLiteral("20261201-130000-1.bin")), QByteArray(12, 'x'));
    writeFile(folder.filePath(QStringLiteral("20261201-140000-1.bin")), QByteArray(65, 'x'));
    writeFile(folder.filePath(QStringLiteral("appunti.txt")), "not a copy");

    const QList<ArchiveEntry> entries = archiveEntries();
    // Five entries: three stored copies and the two damaged files, without the text file.
    QCOMPARE(entries.size(), 5);
    // Newest first: the 65-byte file from two hours after noon heads the list, then the 12-byte
    // one, and both are refused with their size.
    QCOMPARE(entries[0].takenAt, noon.addSecs(7200));
    QVERIFY(!entries[0].usable());
    QVERIFY2(entries[0].damage.contains(QStringLiteral("65 byte invece di 64")),
             qPrintable(entries[0].damage));
    QVERIFY(!entries[1].usable());
    QVERIFY2(entries[1].damage.contains(QStringLiteral("12 byte invece di 64")),
             qPrintable(entries[1].damage));

    // Of the two copies at noon, the one stored last, number 2, is listed first.
    QVERIFY(entries[2].usable());
    QCOMPARE(entries[2].takenAt, noon);
    QCOMPARE(entries[2].values, (ParameterValues{10, 7, 8, false}));
    QCOMPARE(entries[3].values, (ParameterValues{0, 5000, 65535, false}));
    QCOMPARE(entries[3].source, QString());
    QCOMPARE(entries[4].values, (ParameterValues{30, 1, 4096, true}));
    QCOMPARE(entries[4].source, QStringLiteral("ttyUSB0"));
    // The oldest copy gives back exactly the bytes that were stored.
    QCOMPARE(receiverBytes(*entries[4].image), memoryOf(30, 1, 4096, true));
    qunsetenv("XDG_DATA_HOME");
}

void TestArchive::dialogMarksWhatCannotBeWritten()
{
    // damaged carries only a damage text, while odd has an image whose alarm and last strip are
    // out of range.
    ArchiveEntry damaged;
    damaged.takenAt = QDateTime(QDate(2026, 12, 2), QTime(9, 0, 0));
    damaged.damage = QStringLiteral("Copia danneggiata: contiene 12 byte invece di 64.");
    ArchiveEntry odd;
    odd.takenAt = QDateTime(QDate(2026, 12, 1), QTime(9, 0, 0));
    odd.image = ConfigImage{};
    odd.values = {0, 4096, 4097, true};
    odd.source = QStringLiteral("ttyUSB0");

    ArchiveDialog dialog({damaged, odd}, QStringLiteral("/tmp/backups"));
    auto *table = dialog.findChild<QTableWidget *>("lstConfigurazioni");
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 2)->text(), damaged.damage);
    // The damaged row cannot be selected at all, so it can never be the entry chosen.
    QCOMPARE(table->item(0, 0)->flags() & Qt::ItemIsSelectable, Qt::ItemFlags());
    // The first usable row is chosen at once; the damaged one above it cannot be.
    QCOMPARE(table->currentRow(), 1);
    QVERIFY(dialog.findChild<QPushButton *>("cmdApri")->isEnabled());
    QCOMPARE(dialog.chosenEntry()->values, odd.values);

    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("01/12/2026 09:00:00"));
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("ttyUSB0"));
    QCOMPARE(table->item(1, 5)->text(), QStringLiteral("Alti"));
    // Out of range cells add the range and turn red: alarm 0 lies outside 1-255 and last strip
    // 4097 outside 1-4096. First strip 4096 is in range and stays plain.
    const struct {
        int column;
        QString text;
        bool marked;
    } cells[] = {
        {2, QStringLiteral("0 s (fuori 1-255)"), true},
        {3, QStringLiteral("4096"), false},
        {4, QStringLiteral("4097 (fuori 1-4096)"), true},
    };
    for (const auto &cell : cells) {
        QTableWidgetItem *item = table->item(1, cell.column);
        QCOMPARE(item->text(), cell.text);
        QCOMPARE(item->foreground().color() == QColor(255, 0, 0), cell.marked);
    }
}

void TestArchive::imageFileRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size"); // -1: no file; -2: a folder
    QTest::addColumn<QString>("reason");
    // clang-format off
    QTest::newRow("missing")  << "assente.bin"  << -1 << "non esiste";
    QTest::newRow("folder")   << "cartella.bin" << -2 << "è una cartella";
    // Any size but 64 is refused, including an empty file and one many times too large.
    QTest::newRow("empty")    << "vuoto.bin"    << 0  << "contiene 0 byte invece di 64";
    QTest::newRow("short")    << "corto.bin"    << 63 << "contiene 63 byte invece di 64";
    QTest::newRow("long")     << "lungo.bin"    << 65 << "contiene 65 byte invece di 64";
    QTest::newRow("large")    << "grande.bin"   << 4096 << "contiene 4096 byte invece di 64";
    // clang-format on
}

void TestArchive::imageFileRefusals()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(QString, reason);
    Bench bench;
    const QString path = QDir(bench.files.path()).filePath(name);
    // -2 makes a folder at the path, -1 leaves nothing there, and any other size writes that many
    // bytes of 7.
    if (size == -2)
        QVERIFY(QDir().mkpath(path));
    else if (size >= 0)
        writeFile(path, QByteArray(size, char(7)));

    // The refusal comes back as a QString instead of an image, naming both the reason and the
    // path.
    const auto read = readImageFile(path);
    QVERIFY(std::holds_alternative<QString>(read));
    QVERIFY2(std::get<QString>(read).contains(reason), qPrintable(std::get<QString>(read)));
    QVERIFY(std::get<QString>(read).contains(path));

    // Shown values stay, and so does the phase: nothing of the file reaches the fields.
    bench.archive->openImageFile(bench.file(QStringLiteral("buono.bin"), memoryOf(20, 2, 3, true)));
    const QStringList before = bench.shown();
    const ConfigImage imageBefore = bench.state.configImage;
    bench.archive->openImageFile(path);
    // Exactly one message is expected, since opening the good file said nothing.
    QCOMPARE(bench.archiveInformed->count(), 1);
    QVERIFY2(bench.lastArchiveMessage().startsWith(QStringLiteral("File non aperto.")),
             qPrintable(bench.lastArchiveMessage()));
    QVERIFY(bench.lastArchiveMessage().contains(reason));
    QCOMPARE(bench.shown(), before);
    QCOMPARE(bench.state.configImage, imageBefore);
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
}

void TestArchive::fileOpensAsAReadShowsIt()
{
    Bench bench;
    // Out of range values, and bytes a write would not send at the unused addresses.
    QByteArray memory = memoryOf(0, 1, 5000, false);
    // Byte 2 lies outside every parameter. receiverBytes must still give it back, so the opened
    // image keeps the file whole.
    memory[2] = char(0x55);
    memory[8] = char(2); // not 1: low tones
    bench.archive->openImageFile(bench.file(QStringLiteral("strano.bin"), memory));

    // The file's values are shown as after a read, but the port stays closed.
    QVERIFY(bench.parametersVisible());
    QCOMPARE(bench.shown(), (QStringList{"0", "1", "5000", "bassi"}));
    QCOMPARE(receiverBytes(bench.state.configImage), memory);
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    QVERIFY(bench.window->toolbarButton(FrmK7::KeySave)->isEnabled());
    QVERIFY(!bench.workflow->mscK7().isOpen());
    // The colours tell the truth at once, as after a read.
    QCOMPARE(bench.box("txtTempoAllarme")->palette().color(QPalette::Text), QColor(255, 0, 0));
    QCOMPARE(bench.box("txtPrimoStrip")->palette().color(QPalette::Text), QColor(0, 0, 0));
    QCOMPARE(bench.box("txtUltimoStrip")->palette().color(QPalette::Text), QColor(255, 0, 0));

    // END abandons these values for the idle screen; a second END ends the program.
    bench.click(FrmK7::KeyEnd);
    QVERIFY(bench.window->findChild<QWidget *>("framePresentation")->isVisible());
    QCOMPARE(bench.ended->count(), 0);
    bench.click(FrmK7::KeyEnd);
    // The first END only leaves the values, and just the second asks to end the program.
    QCOMPARE(bench.ended->count(), 1);
}

void TestArchive::saveRefusedWhileOutOfRange_data()
{
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    // clang-format off
    QTest::newRow("first strip 0")     << "txtPrimoStrip"   << "0"    << "Primo codice strip";
    QTest::newRow("last strip 4097")   << "txtUltimoStrip"  << "4097" << "Ultimo codice strip";
    QTest::newRow("alarm 256")         << "txtTempoAllarme" << "256"  << "Tempo Allarme";
    // An empty alarm box is refused like an out of range one.
    QTest::newRow("alarm empty")       << "txtTempoAllarme" << ""     << "Tempo Allarme";
    // clang-format on
}

void TestArchive::saveRefusedWhileOutOfRange()
{
    QFETCH(QString, boxName);
    QFETCH(QString, text);
    QFETCH(QString, named);
    Bench bench;
    bench.archive->openImageFile(bench.file(QStringLiteral("buono.bin"), memoryOf(20, 2, 3, true)));
    QLineEdit *box = bench.box(qPrintable(boxName));
    box->setText(text); // as pasted: never checked by leaving the box

    // No file dialog may open: the refusal comes first, and the file is never asked for.
    bench.shortcut(Qt::Key_S);
    // The one message is the refusal, since opening buono.bin said nothing.
    QCOMPARE(bench.archiveInformed->count(), 1);
    QVERIFY2(bench.lastArchiveMessage().contains(named), qPrintable(bench.lastArchiveMessage()));
    QVERIFY(bench.lastArchiveMessage().contains(QStringLiteral("Il file non è stato salvato")));
    QVERIFY(bench.window->findChildren<QFileDialog *>().isEmpty());
    QCOMPARE(box->palette().color(QPalette::Text), QColor(255, 0, 0));
    for (QMessageBox *message : bench.window->findChildren<QMessageBox *>())
        message->close();
    // After the message box closes, focus goes back to the box at fault. QTRY waits while events
    // deliver it.
    QTRY_COMPARE(QApplication::focusWidget(), box);
    // Only the opened file is in the folder, so nothing was saved.
    QCOMPARE(QDir(bench.files.path()).entryList(QDir::Files), QStringList{"buono.bin"});
}

void TestArchive::saveAndOpenGiveTheSameBytes()
{
    Bench bench;
    QByteArray golden = memoryOf(45, 300, 4096, true);
    golden[20] = char(0x77); // not part of any parameter: a write sends 0 there
    bench.archive->openImageFile(bench.file(QStringLiteral("golden.bin"), golden));
    bench.retype("txtUltimoStrip", QStringLiteral("4000"));
    const QString saved = QDir(bench.files.path()).filePath(QStringLiteral("copia.bin"));
    QString answer = saved;
    QList<bool> asked; // forSaving, per question
    // The chooser stands in for the file dialog. Each call records whether it was asked for saving
    // and returns the current value of answer.
    bench.archive->setFileChooser([&](bool forSaving) {
        asked.append(forSaving);
        return answer;
    });

    bench.shortcut(Qt::Key_S);
    QCOMPARE(asked, QList<bool>{true});
    QCOMPARE(bench.archiveInformed->count(), 0);
    // The saved bytes come from the fields: the edited last strip 4000 is there, and byte 20 is
    // back to 0.
    const QByteArray bytes = fileBytes(saved);
    QCOMPARE(bytes, memoryOf(45, 300, 4000, true)); // what Programmazione would send

    // Saved values are not unsaved edits: opening the file again asks nothing.
    bench.retype("txtTempoAllarme", QStringLiteral("45"));
    // Any dialog during this open fails the test. The answerer is stopped right after, so it does
    // not answer the replace questions that follow.
    ModalAnswer noQuestion([](QWidget *) { QFAIL("asked before replacing saved values"); });
    bench.shortcut(Qt::Key_O);
    noQuestion.timer.stop();
    QCOMPARE(asked, (QList<bool>{true, false}));
    QCOMPARE(noQuestion.seen, QStringList());
    QCOMPARE(bench.shown(), (QStringList{"45", "300", "4000", "alti"}));
    QCOMPARE(receiverBytes(bench.state.configImage), bytes);

    // Saving over a file asks first; No leaves it as it was, Sì replaces it whole.
    answer = bench.file(QStringLiteral("esistente.bin"), "keep me");
    bench.retype("txtTempoAllarme", QStringLiteral("9"));
    // No runs first, while the file still holds "keep me", so an untouched file can be seen. Sì
    // must then replace it whole with the image of alarm 9.
    for (const QString &reply : {QStringLiteral("No"), QStringLiteral("Sì")}) {
        ModalAnswer replace([&](QWidget *question) { clickButton(question, reply); });
        bench.shortcut(Qt::Key_S);
        QCOMPARE(replace.seen, QStringList{"msgSostituireFile"});
        QCOMPARE(fileBytes(answer), reply == QStringLiteral("No") ? QByteArray("keep me")
                                                                  : memoryOf(9, 300, 4000, true));
    }

    // A save that fails leaves no file and says so.
    answer = QDir(bench.files.path()).filePath(QStringLiteral("manca/copia.bin"));
    bench.shortcut(Qt::Key_S);
    QCOMPARE(bench.archiveInformed->count(), 1);
    QVERIFY2(bench.lastArchiveMessage().startsWith(QStringLiteral("File non salvato.")),
             qPrintable(bench.lastArchiveMessage()));
    QVERIFY(!QFileInfo::exists(answer));
}

void TestArchive::editsAreNotReplacedUnasked_data()
{
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("answer"); // empty: no question expected
    QTest::addColumn<bool>("replaced");
    QTest::newRow("unedited: no question") << false << QString() << true;
    QTest::newRow("edited, answer No") << true << QStringLiteral("No") << false;
    QTest::newRow("edited, answer Sì") << true << QStringLiteral("Sì") << true;
}

void TestArchive::editsAreNotReplacedUnasked()
{
    QFETCH(bool, edited);
    QFETCH(QString, answer);
    QFETCH(bool, replaced);
    Bench bench;
    bench.archive->openImageFile(bench.file(QStringLiteral("a.bin"), memoryOf(20, 2, 3, true)));
    if (edited) {
        // Two edits, the tone and the first strip, make the shown values differ from those a.bin
        // gave.
        QTest::mouseClick(bench.window->findChild<QRadioButton *>("optToniBassi"), Qt::LeftButton);
        bench.retype("txtPrimoStrip", QStringLiteral("99"));
    }
    const QStringList before = bench.shown();
    QString question;
    ModalAnswer reply([&](QWidget *modal) {
        question = static_cast<QMessageBox *>(modal)->text();
        clickButton(modal, answer);
    });
    // No question is expected, so the answerer is stopped before b.bin is opened.
    if (answer.isEmpty())
        reply.timer.stop();
    bench.archive->openImageFile(bench.file(QStringLiteral("b.bin"), memoryOf(60, 10, 20, false)));
    if (!answer.isEmpty())
        QCOMPARE(question, QStringLiteral("Sostituire i valori modificati?"));
    const QStringList after{"60", "10", "20", "bassi"};
    // No keeps the edited values, while an unedited screen or Sì takes b.bin's values.
    QCOMPARE(bench.shown(), replaced ? after : before);
}

void TestArchive::archiveClosedDuringTransfers_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("save");
    QTest::newRow("idle") << int(ToolbarPhase::Idle) << true << false;
    QTest::newRow("reading") << int(ToolbarPhase::Reading) << false << false;
    QTest::newRow("editing") << int(ToolbarPhase::Editing) << true << true;
    QTest::newRow("writing") << int(ToolbarPhase::Writing) << false << false;
}

void TestArchive::archiveClosedDuringTransfers()
{
    QFETCH(int, phase);
    QFETCH(bool, open);
    QFETCH(bool, save);
    TempSettings settings;
    ProgramState state;
    FrmK7 window(state);
    // Within each phase, whether the port is usable changes none of the four enablements checked.
    for (bool portUsable : {false, true}) {
        window.applyEnablement(enablementFor(ToolbarPhase(phase), portUsable));
        // Opening, by button, file or backups, is allowed when idle or editing. Saving a file is
        // allowed only while editing.
        QCOMPARE(window.findChild<QToolButton *>(FrmK7::KeyArchive)->isEnabled(), open);
        QCOMPARE(window.archiveMenu()->openFileAction()->isEnabled(), open);
        QCOMPARE(window.archiveMenu()->backupsAction()->isEnabled(), open);
        QCOMPARE(window.archiveMenu()->saveFileAction()->isEnabled(), save);
    }
}

void TestArchive::archiveClosedWhileReading()
{
    // With these simulator arguments the read started below stays in the Reading phase; every
    // check after it expects that phase.
    Bench bench({QStringLiteral("--no-auto-ready"), QStringLiteral("--quiet")});
    const QString path = bench.file(QStringLiteral("a.bin"), memoryOf(20, 2, 3, true));
    bench.click(FrmK7::KeyLoad);
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Reading);

    // Three ways to open a file during a read: a direct call, Ctrl+O and a drag. None may open a
    // dialog, change the phase, show parameters or close the port.
    bench.archive->openImageFile(path);
    bench.shortcut(Qt::Key_O);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bench.window.get(), &enter);
    QVERIFY(!enter.isAccepted());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Reading);
    QVERIFY(!bench.parametersVisible());
    QVERIFY(bench.workflow->mscK7().isOpen());
}

void TestArchive::droppedFileOpens()
{
    Bench bench;
    const QString path = bench.file(QStringLiteral("trascinato.bin"), memoryOf(33, 4, 5, true));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bench.window.get(), &enter);
    // The drag must be accepted before the drop itself is sent.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bench.window.get(), &drop);
    // Waits for the fields to show the dropped file's values.
    QTRY_COMPARE(bench.shown(), (QStringList{"33", "4", "5", "alti"}));
    // Over a box too: a box that took the drop would get the file's name as its text.
    for (const char *name : {"txtPrimoStrip", "txtUltimoStrip", "txtTempoAllarme"})
        QVERIFY(!bench.box(name)->acceptDrops());

    // A drag carrying two URLs is refused, even when both name the same file.
    QMimeData twoFiles;
    twoFiles.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)});
    QDragEnterEvent refused(QPoint(300, 300), Qt::CopyAction, &twoFiles, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(bench.window.get(), &refused);
    QVERIFY(!refused.isAccepted());
}

void TestArchive::backupWrittenBackThroughTheWindow()
{
    QTemporaryDir simFolder;
    const QString simMemory = QDir(simFolder.path()).filePath(QStringLiteral("k7.bin"));
    const QByteArray present = memoryOf(99, 50, 60, false); // what the receiver holds today
    writeFile(simMemory, present);
    // The simulator starts from the memory written to simMemory.
    Bench bench({QStringLiteral("--memory"), simMemory, QStringLiteral("--quiet")});
    const QByteArray earlier = memoryOf(12, 100, 200, true);
    // Two stored copies, two and three days old. The newer one is listed first and is the one
    // written back.
    QVERIFY(BackupStore::store(earlier, QStringLiteral("ttyUSB0"),
                               QDateTime::currentDateTime().addDays(-2))
                .ok());
    QVERIFY(BackupStore::store(memoryOf(1, 1, 1, false), QDateTime::currentDateTime().addDays(-3))
                .ok());

    // The newest copy is the one chosen first.
    ModalAnswer choose([](QWidget *modal) {
        QCOMPARE(modal->objectName(), QStringLiteral("frmArchivio"));
        auto *table = modal->findChild<QTableWidget *>("lstConfigurazioni");
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->currentRow(), 0);
        modal->findChild<QPushButton *>("cmdApri")->click();
    });
    bench.menu()->backupsAction()->trigger();
    QCOMPARE(choose.seen, QStringList{"frmArchivio"});
    QCOMPARE(bench.shown(), (QStringList{"12", "100", "200", "alti"}));
    // Choosing a copy only shows its values; the port stays closed.
    QVERIFY(!bench.workflow->mscK7().isOpen());

    // Programmazione announces, reads and backs up what it overwrites, then writes.
    bench.click(FrmK7::KeySave);
    // The write runs against the simulator, and the workflow has up to 30 seconds to return to
    // Idle.
    QTRY_COMPARE_WITH_TIMEOUT(bench.workflow->phase(), ToolbarPhase::Idle, 30000);
    QCOMPARE(bench.informed->count(), 0);
    // The simulator's memory file now holds the chosen copy.
    QCOMPARE(fileBytes(simMemory), earlier);
    const QList<BackupEntry> backups = BackupStore::entries();
    // Three copies: the two stored ones plus the backup of what was overwritten. That backup is
    // listed first and holds present.
    QCOMPARE(backups.size(), 3);
    QCOMPARE(fileBytes(backups.first().path), present);
}

void TestArchive::fileDialogSpeaksItalian()
{
    ItalianQtTexts italian;
    // The translator is installed before the Bench is built and removed once the dialog has
    // closed.
    QVERIFY(QCoreApplication::installTranslator(&italian));
    Bench bench;
    QStringList buttons;
    QStringList headers;
    // Collects the texts of the visible buttons and every horizontal header of the file dialog,
    // then rejects it so no file is opened.
    ModalAnswer look([&](QWidget *modal) {
        for (QPushButton *button : modal->findChildren<QPushButton *>())
            if (button->isVisible())
                buttons.append(button->text());
        for (QHeaderView *header : modal->findChildren<QHeaderView *>())
            for (int section = 0; section < header->count(); ++section)
                headers.append(header->model()->headerData(section, Qt::Horizontal).toString());
        static_cast<QDialog *>(modal)->reject();
    });
    bench.menu()->openFileAction()->trigger();
    QCoreApplication::removeTranslator(&italian);
    QCOMPARE(look.seen, QStringList{"dlgFileImmagine"});
    QVERIFY2(buttons.contains(QStringLiteral("Apri")), qPrintable(buttons.join(',')));
    QVERIFY2(buttons.contains(QStringLiteral("Annulla")), qPrintable(buttons.join(',')));
    QVERIFY2(headers.contains(QStringLiteral("Nome")) &&
                 headers.contains(QStringLiteral("Data modifica")),
             qPrintable(headers.join(',')));
}

QTEST_MAIN(TestArchive)
#include "tst_archive.moc"
