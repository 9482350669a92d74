// k7cli: the receiver's memory from the command line, for production lines and restores.
#include "clioptions.h"
#include "console.h"
#include "exitcode.h"
#include "imagediff.h"
#include "imagefile.h"
#include "interruptwatch.h"
#include "journal.h"
#include "linereport.h"
#include "nativepath.h"
#include "pgconnection.h"
#include "portdoctorcommand.h"
#include "ports.h"
#include "qserialportlink.h"
#include "receivermemory.h"
#include "recordforwarder.h"
#include "safefile.h"
#include "settingsstore.h"
#include "station.h"
#include "stationconsole.h"
#include "version.h"

#include <QCoreApplication>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>
#include <optional>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <variant>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// command is empty when the command line named none that k7cli knows.
int usageFailure(Console &console, const QString &command, const QString &kind,
                 const OperatorMessage &message)
{
    // The message is always said first, in JSON mode too; the JSON object below only adds the
    // machine-readable form with exit code ExitUsage and the given kind ("file", "range", "port",
    // "journal", "database", "usage").
    console.sayMessage(message);
    if (console.json()) {
        QJsonObject result{{QStringLiteral("ok"), false},
                           {QStringLiteral("exitCode"), int(ExitUsage)},
                           {QStringLiteral("error"),
                            QJsonObject{{QStringLiteral("kind"), kind},
                                        {QStringLiteral("message"), message.text},
                                        {QStringLiteral("explanation"), message.explanation}}}};
        // The command key is left out rather than written as an empty string, so a script can tell
        // an unknown command from a known one used wrongly.
        if (!command.isEmpty())
            result.insert(QStringLiteral("command"), command);
        console.result(result);
    }
    // Usage failures always end with ExitUsage, whatever the kind, so a script only needs the JSON
    // "kind" to tell them apart.
    return ExitUsage;
}

int showImage(Console &console, const QString &path)
{
    // A missing file or one that is not exactly 64 bytes comes back as the QString alternative,
    // with nothing decoded.
    const auto loaded = loadImageFile(path);
    if (const auto *error = std::get_if<QString>(&loaded))
        return usageFailure(console, QStringLiteral("show"), QStringLiteral("file"), {*error, {}});
    const QByteArray &memory = std::get<QByteArray>(loaded);
    // In JSON mode the decoded parameters go out as one object; otherwise the Italian lines with
    // the window's captions are printed.
    if (console.json())
        console.result({{QStringLiteral("command"), QStringLiteral("show")},
                        {QStringLiteral("ok"), true},
                        {QStringLiteral("exitCode"), int(ExitDone)},
                        {QStringLiteral("file"), path},
                        {QStringLiteral("parameters"), imageJson(memory)}});
    else
        console.resultLines(imageLines(memory));
    return ExitDone;
}

int diffFiles(Console &console, const QString &pathA, const QString &pathB)
{
    // Both files are loaded before anything is compared, and the first one that fails ends the
    // command with its own message, so no partial comparison is ever shown.
    QByteArray images[2];
    const QString paths[2] = {pathA, pathB};
    for (int side = 0; side < 2; ++side) {
        auto loaded = loadImageFile(paths[side]);
        if (const auto *error = std::get_if<QString>(&loaded))
            return usageFailure(console, QStringLiteral("diff"), QStringLiteral("file"),
                                {*error, {}});
        images[side] = std::get<QByteArray>(loaded);
    }
    const ImageDiff diff = diffImages(images[0], images[1]);
    // Files that differ are not a usage error: they give ExitVerifyDiffers, the same code a verify
    // against a unit would give.
    const int exitCode = diff.equal ? ExitDone : ExitVerifyDiffers;
    if (console.json()) {
        QJsonObject result{{QStringLiteral("command"), QStringLiteral("diff")},
                           {QStringLiteral("ok"), diff.equal},
                           {QStringLiteral("exitCode"), exitCode},
                           {QStringLiteral("files"), QJsonArray{pathA, pathB}}};
        // The comparison's own keys are copied over the fixed ones; since insert replaces an
        // existing key, a key of the same name from diff.json wins.
        for (auto it = diff.json.begin(); it != diff.json.end(); ++it)
            result.insert(it.key(), *it);
        console.result(result);
    } else {
        console.resultLines(diff.lines);
    }
    return exitCode;
}

// The serial after this one: its final digits counted up, their width kept (A0099, A0100; 99, 100).
QString nextSerial(const QString &serial)
{
    // Works from the last character backwards over the trailing digits only: a 9 becomes 0 and the
    // carry moves left, any other digit is raised by one and ends the work.
    QString next = serial;
    qsizetype at = next.size() - 1;
    while (at >= 0 && next[at].isDigit()) {
        if (next[at] != QLatin1Char('9')) {
            next[at] = QChar(next[at].unicode() + 1);
            return next;
        }
        // The post-decrement moves the carry left; when the digits run out (all nines, or none),
        // at points just before them.
        next[at--] = QLatin1Char('0');
    }
    // Reached only when every trailing digit was 9 or there were none: "99" becomes "00" then
    // "100"; "A9" gives "A10"; "AB" gives "AB1"; an empty serial gives "1".
    next.insert(at + 1, QLatin1Char('1'));
    return next;
}

// The 64 bytes a unit held before it was written, from the journal's before_image column; the
// files that continue the journal are searched too, newest first.
std::variant<QByteArray, QString> earlierImage(const QString &journalPath, const QString &unitId)
{
    // Reversed so that the newest continuation is searched first and a later write of the same
    // unit is found before an earlier one.
    QStringList paths = Journal::continuations(journalPath);
    std::reverse(paths.begin(), paths.end());
    bool anyRead = false;
    for (const QString &path : paths) {
        // A continuation that is not a regular file is skipped without an error; only when none
        // can be read does the result say the journal does not exist.
        if (!NativePath::status(path).isFile)
            continue;
        const JournalTable table = Journal::read(path);
        // An unreadable journal file stops the search at once instead of falling back to older
        // files, so a damaged newest file never lets an older image be restored silently.
        if (!table.error.isEmpty())
            return QStringLiteral("Impossibile leggere il registro %1: %2.").arg(path, table.error);
        anyRead = true;
        const int idColumn = table.column(QStringLiteral("unit_id"));
        const int imageColumn = table.column(QStringLiteral("before_image"));
        if (idColumn < 0 || imageColumn < 0)
            continue; // an older journal: it keeps no earlier configuration
        // Rows are scanned from the last one up, so within one file the most recent line for the
        // unit is the one used.
        for (auto row = table.rows.crbegin(); row != table.rows.crend(); ++row) {
            if (row->value(idColumn) != unitId)
                continue;
            const QByteArray image = QByteArray::fromHex(row->value(imageColumn).toLatin1());
            // The hex text must decode to exactly ReceiverMemorySize bytes; an empty column (the
            // unit was never read before being written) is refused here rather than searched for
            // in older files.
            if (image.size() != ReceiverMemorySize)
                return QStringLiteral("Nel registro %1 l'apparato %2 non ha la configurazione "
                                      "precedente (nulla era stato letto).")
                    .arg(path, unitId);
            return image;
        }
    }
    // anyRead separates "no journal file at all" from "journal present but the unit is not in it",
    // which give two different messages.
    if (!anyRead)
        return QStringLiteral("Il registro %1 non esiste.").arg(journalPath);
    return QStringLiteral("L'apparato %1 non è nel registro %2.").arg(unitId, journalPath);
}

#ifdef Q_OS_UNIX
// How long an image given as a pipe may be silent before the operator is told it is awaited.
constexpr int QuietPipeMs = 300;

// Runs as a signal handler, so it only uses write and _exit; _exit skips Qt's and the C library's
// cleanup, which is harmless because nothing has been sent yet.
void stopAtOnce(int)
{
    // sizeof said - 1 leaves the terminating NUL out of what is written.
    static const char said[] = "Interrotto: nessun dato è stato inviato all'apparato.\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, said, sizeof said - 1);
    ::_exit(ExitInterrupted);
}
#endif

// Before the first request nothing needs finishing: Ctrl+C, SIGTERM and a hang-up end the program
// at once, even when it waits for a pipe, and even when its parent left them ignored.
void stopAtOnceUntilTheStationRuns()
{
#ifdef Q_OS_UNIX
    // sigaction with an explicit handler replaces whatever disposition the parent left, SIG_IGN
    // included; flags are zero, so a blocking read or poll is interrupted instead of restarted.
    struct sigaction action = {};
    action.sa_handler = stopAtOnce;
    sigemptyset(&action.sa_mask);
    // These handlers last until runStation builds its InterruptWatch, which installs its own; that
    // one's destructor later puts back the default actions.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
#endif
}

// An image that comes through a pipe may keep k7cli waiting: the operator is told so.
void sayWhenTheImageKeepsUsWaiting(Console &console, const QString &path)
{
#ifdef Q_OS_UNIX
    // Only standard input or a path that exists and is not a regular file can keep the load
    // waiting; regular files and missing paths return at once and let loadImageFile report them.
    const bool standardInput = isStandardStream(path);
    const NativePath::Status found = NativePath::status(path);
    if (!standardInput && (!found.exists || found.isFile))
        return;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; standard input is already
    // open and is borrowed, not reopened.
    const int fd = standardInput ? STDIN_FILENO
                                 : ::open(NativePath::toNative(path).constData(),
                                          O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status {};
    pollfd wanted{fd, POLLIN, 0};
    // The message is printed only when nothing is readable within QuietPipeMs (300 ms): a pipe
    // that already holds data, or a device that answers at once, gives no message.
    if (::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode) &&
        ::poll(&wanted, 1, QuietPipeMs) == 0)
        console.say(QStringLiteral("In attesa dei dati del file immagine %1 (Ctrl+C per uscire)...")
                        .arg(standardInput ? QStringLiteral("dallo standard input") : path));
    // Only a descriptor opened here is closed; standard input must stay open for loadImageFile to
    // read.
    if (!standardInput)
        ::close(fd);
#else
    Q_UNUSED(console);
    Q_UNUSED(path);
#endif
}

std::unique_ptr<SerialLink> makeSerialPortLink()
{
    // Passed as a factory, so each port surveyed or served gets its own fresh link object.
    return std::make_unique<QSerialPortLink>();
}

int listPorts(Console &console)
{
    // Each PortSurvey carries the COM number, device path, availability with its reason, and
    // whether Settings confirmed it.
    const QList<PortSurvey> ports = surveyPorts(makeSerialPortLink);
    if (console.json()) {
        QJsonArray array;
        for (const PortSurvey &port : ports)
            array.append(QJsonObject{{QStringLiteral("port"), port.number},
                                     {QStringLiteral("device"), port.path},
                                     {QStringLiteral("description"), port.description},
                                     {QStringLiteral("available"), port.available},
                                     {QStringLiteral("reason"), port.reason},
                                     {QStringLiteral("confirmed"), port.confirmed}});
        console.result({{QStringLiteral("command"), QStringLiteral("ports")},
                        {QStringLiteral("ok"), true},
                        {QStringLiteral("exitCode"), int(ExitDone)},
                        {QStringLiteral("ports"), array}});
        return ExitDone;
    }
    QStringList lines;
    for (const PortSurvey &port : ports) {
        // QString::arg fills the lowest placeholder each time: the mark fills %1, the number %2,
        // and the three-string call fills %3 to %5, e.g. "* COM3  /dev/ttyUSB0  Porta Disponibile!
        // (adapter)".
        lines.append(QStringLiteral("%1 COM%2  %3  %4%5")
                         .arg(port.confirmed ? QLatin1Char('*') : QLatin1Char(' '))
                         .arg(port.number)
                         .arg(port.path,
                              port.available ? QStringLiteral("Porta Disponibile!")
                                             : QStringLiteral("Porta Non Disponibile!"),
                              port.description.isEmpty()
                                  ? QString()
                                  : QStringLiteral("  (%1)").arg(port.description)));
        // The reason goes on its own indented line, so the port line keeps the same shape for
        // every port.
        if (!port.reason.isEmpty())
            lines.append(QStringLiteral("        ") + port.reason);
    }
    const bool anyConfirmed = std::any_of(ports.begin(), ports.end(),
                                          [](const PortSurvey &port) { return port.confirmed; });
    // The legend line is always added, so the text output is never empty even when no port is
    // found.
    lines.append(anyConfirmed ? QStringLiteral("* porta confermata in Impostazioni")
                              : QStringLiteral("Nessuna porta confermata in Impostazioni."));
    console.resultLines(lines);
    return ExitDone;
}

// Everything that can be refused is checked here, before any port is opened.
int runStation(QCoreApplication &app, Console &console, const CliOptions &options)
{
    PortLine::Request request;
    // Any command that is neither Write nor Verify maps to Read here; Restore is corrected just
    // below.
    request.kind = options.command == CliCommand::Write    ? PortLine::Kind::Write
                   : options.command == CliCommand::Verify ? PortLine::Kind::Verify
                                                           : PortLine::Kind::Read;
    request.outputFile = options.outputFile;
    request.verify = options.verify;
    request.repeat = options.repeat;
    request.count = options.count;
    request.noBackup = options.noBackup;
    // A restore is a write whose verify cannot be turned off, whatever --verify said.
    if (options.command == CliCommand::Restore) {
        request.kind = PortLine::Kind::Write;
        request.verify = true;
    }

    // Restore keeps its own name in messages and JSON even though the request it builds is a plain
    // write.
    const QString command = options.command == CliCommand::Restore ? QStringLiteral("restore")
                                                                   : commandName(request.kind);
    // Found out after the read, the operator would have pressed RESET for nothing.
    if (!options.outputFile.isEmpty()) {
        // Checked before the unit is touched: outputFileProblem returns empty text when the file
        // can be written.
        const QString problem = outputFileProblem(options.outputFile);
        if (!problem.isEmpty())
            return usageFailure(console, command, QStringLiteral("file"), {problem, {}});
    }
    const QString journalPath =
        options.journalFile.isEmpty() ? Journal::defaultPath() : options.journalFile;
    if (options.command == CliCommand::Restore) {
        // The image comes from the journal's before_image column, newest first; a missing journal
        // or unit is a "journal" usage failure.
        const auto earlier = earlierImage(journalPath, options.unitId);
        if (const auto *error = std::get_if<QString>(&earlier))
            return usageFailure(console, command, QStringLiteral("journal"), {*error, {}});
        request.image = std::get<QByteArray>(earlier);
    } else if (!options.inputFile.isEmpty()) {
        // Must come before loadImageFile, which would otherwise block on a silent pipe with no
        // word to the operator.
        sayWhenTheImageKeepsUsWaiting(console, options.inputFile);
        const auto loaded = loadImageFile(options.inputFile);
        if (const auto *error = std::get_if<QString>(&loaded))
            return usageFailure(console, command, QStringLiteral("file"), {*error, {}});
        request.image = std::get<QByteArray>(loaded);
        // A restore may need such an image, so it is written; but a wrong file should not pass
        // unnoticed.
        const QJsonObject decoded = imageJson(request.image);
        // Only writes are warned about: an image with values out of range or without its end
        // marker is still sent unchanged, but the operator is pointed to k7cli show.
        if (request.kind == PortLine::Kind::Write &&
            (!decoded.value(QStringLiteral("outOfRange")).toArray().isEmpty() ||
             !decoded.value(QStringLiteral("endMarker")).toBool()))
            console.say(QStringLiteral("Attenzione: il file %1 contiene valori che la finestra non "
                                       "scriverebbe (k7cli show %1); viene scritto così com'è.")
                            .arg(options.inputFile));
    } else if (request.kind == PortLine::Kind::Write) {
        // Without a file, a write builds the image from the four parameters with the window's
        // range rule; a refusal keeps the window's OperatorMessage, explanation included.
        const auto built =
            imageFromParameters(*options.alarm, *options.first, *options.last, *options.highTones);
        if (const auto *message = std::get_if<OperatorMessage>(&built))
            return usageFailure(console, command, QStringLiteral("range"), *message);
        request.image = std::get<QByteArray>(built);
    }

    // A station: one request per port, each port once however it is named.
    QList<PortLine::Request> requests;
    QStringList devices;
    // No --port at all still gives one entry, std::nullopt, which lets choosePort pick the port
    // itself.
    const QList<std::optional<QString>> given =
        options.ports.isEmpty()
            ? QList<std::optional<QString>>{std::nullopt}
            : QList<std::optional<QString>>(options.ports.begin(), options.ports.end());
    // Every port name is resolved before any port is opened, so one bad name refuses the whole
    // batch.
    for (const std::optional<QString> &name : given) {
        const auto port = choosePort(name);
        if (const auto *error = std::get_if<QString>(&port))
            return usageFailure(console, command, QStringLiteral("port"), {*error, {}});
        // request is reused: each appended copy shares the image and options and differs only in
        // its port.
        request.port = std::get<PortTarget>(port);
        // Duplicates are compared by canonical path when one exists, so a symlink and its target
        // count as the same device; otherwise the path as given is compared.
        const QString canonical = NativePath::canonicalPath(request.port.path);
        const QString device = canonical.isEmpty() ? request.port.path : canonical;
        if (devices.contains(device))
            return usageFailure(
                console, command, QStringLiteral("port"),
                {QStringLiteral("Il dispositivo %1 è indicato più volte.").arg(request.port.path),
                 {}});
        devices.append(device);
        requests.append(request);
    }

    // A batch never runs without its record.
    std::optional<Journal> journal;
    // With --no-journal the optional stays empty, and the station and forwarder run without a
    // record.
    if (!options.noJournal) {
        // The default directory is created; a journal named with --journal must already have its
        // directory.
        if (options.journalFile.isEmpty())
            QDir().mkpath(QFileInfo(journalPath).absolutePath());
        journal.emplace(journalPath);
        // Until the station runs, Ctrl+C ends the wait at once: nothing has been sent yet.
        const QString error = journal->prepare([&console, &journalPath] {
            // Called by prepare while another program holds the journal; the wait can still be
            // ended by Ctrl+C with the stopAtOnce handlers.
            console.say(QStringLiteral("In attesa del registro %1, in uso da un altro programma "
                                       "(Ctrl+C per uscire)...")
                            .arg(journalPath));
        });
        if (!error.isEmpty())
            return usageFailure(
                console, command, QStringLiteral("journal"),
                {error, QStringLiteral("Indicare un altro file con --journal FILE, oppure "
                                       "--no-journal.")});
        // A notice does not stop the batch; it is only shown with "Attenzione:" before it.
        if (!journal->notice().isEmpty())
            console.say(QStringLiteral("Attenzione: %1").arg(journal->notice()));
    }

    // The shared record gets each journal line afterwards, beside the units, never before them.
    std::unique_ptr<RecordForwarder> forwarder;
    // configuredDatabase combines --database with the settings; an empty result means no
    // forwarding at all.
    const QString database = RecordForwarder::configuredDatabase(options.database);
    // Forwarding needs the journal's lines, so without a journal no database is contacted even
    // when one is configured.
    if (journal && !database.isEmpty()) {
        forwarder = std::make_unique<RecordForwarder>();
        // A forwarder that cannot start refuses the batch before any port is opened; refusals
        // during the run are only said and do not stop the units.
        const QString problem = forwarder->start(journal->path(), database);
        if (!problem.isEmpty())
            return usageFailure(console, command, QStringLiteral("database"),
                                {problem, QStringLiteral("Correggere Database= in [JOURNAL] o "
                                                         "--database URL.")});
        QObject::connect(forwarder.get(), &RecordForwarder::refused, &app,
                         [&console](const QString &message) { console.say(message); });
    }

    // makeSerialPortLink is handed over as a factory, so each request opens its own link.
    Station station(requests, makeSerialPortLink, journal);
    // Station and operator names are set before start, so they are in place for every journal
    // line.
    station.setIdentity({options.stationName, options.operatorName});
    station.setRecordForwarder(forwarder.get());
    // Serials go to units in the order their receivers announce themselves, over every port.
    QString serial = options.serial;
    // Without --serial no provider is set, and units are left without an assigned serial by this
    // code.
    if (!serial.isEmpty())
        station.setSerialProvider([&serial](int) {
            // serial is captured by reference and advanced on each call, so the numbers run on
            // across ports in the order units ask for them; the int argument is ignored.
            const QString thisUnit = serial;
            serial = nextSerial(serial);
            return thisUnit;
        });
    // presenter and interrupts must outlive app.exec, which is why they are locals of this
    // function and not of a block.
    StationConsole presenter(station, console);
    // Building the watch replaces the stop-at-once handlers: from here a signal becomes a
    // Station::interrupt request handled between events, one per signal.
    InterruptWatch interrupts;
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &station, &Station::interrupt);
    // The exit code of the run is the value Station::finished passes to QCoreApplication::exit,
    // and app.exec returns it.
    QObject::connect(&station, &Station::finished, &app, &QCoreApplication::exit);
    // From the event loop, so that a port ending at once (missing) still ends it.
    QTimer::singleShot(0, &station, &Station::start);
    // Blocks until the station finishes; presenter, interrupts, journal and forwarder are
    // destroyed after it returns, in reverse order of construction.
    return app.exec();
}

ReportQuery reportQuery(const CliOptions &options, ReportQuery::Grouping by)
{
    // Only the date bounds and the grouping come from the options; every other field keeps its
    // default.
    ReportQuery query;
    query.from = options.from;
    query.to = options.to;
    query.by = by;
    return query;
}

std::variant<LineReport, QString> makeReport(const CliOptions &options, const QString &journal,
                                             ReportQuery::Grouping by)
{
    const ReportQuery query = reportQuery(options, by);
    // A database given on the command line takes the place of the journal file; the settings'
    // Database= is not consulted for reports.
    return options.database.isEmpty() ? LineReports::fromJournal(journal, query)
                                      : LineReports::fromDatabase(options.database, query);
}

int runReport(Console &console, const CliOptions &options)
{
    const QString command = QStringLiteral("report");
    const QString journal =
        options.journalFile.isEmpty() ? Journal::defaultPath() : options.journalFile;
    // A missing journal is a usage failure only when no database was given, since with --database
    // the file is not read.
    if (options.database.isEmpty() && !NativePath::status(journal).isFile)
        return usageFailure(console, command, QStringLiteral("journal"),
                            {QStringLiteral("Il registro %1 non esiste.").arg(journal),
                             QStringLiteral("Indicare il registro con --journal FILE, oppure il "
                                            "database con --database URL.")});
    if (!options.svgFile.isEmpty()) {
        const QString problem = outputFileProblem(options.svgFile);
        if (!problem.isEmpty())
            return usageFailure(console, command, QStringLiteral("file"), {problem, {}});
    }
    // Dereferenced without a check, so this relies on the grouping name having been accepted when
    // the command line was parsed.
    const ReportQuery::Grouping by = *LineReports::groupingFromName(options.by);
    auto made = makeReport(options, journal, by);
    // Unlike usageFailure, a report that cannot be made is a transfer failure, with kind "journal"
    // or "database" according to the source used.
    const auto failure = [&](const QString &error) {
        console.say(error);
        if (console.json())
            console.result({{QStringLiteral("command"), command},
                            {QStringLiteral("ok"), false},
                            {QStringLiteral("exitCode"), int(ExitTransferFailed)},
                            {QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("kind"), options.database.isEmpty()
                                                                      ? QStringLiteral("journal")
                                                                      : QStringLiteral("database")},
                                         {QStringLiteral("message"), error}}}});
        return int(ExitTransferFailed);
    };
    if (const auto *error = std::get_if<QString>(&made))
        return failure(*error);
    const LineReport &report = std::get<LineReport>(made);
    // The SVG is saved before the table is printed, so a chart that cannot be saved ends the
    // command with no table output.
    if (!options.svgFile.isEmpty()) {
        // The chart's yield is by day whatever the table is grouped by.
        auto daily = by == ReportQuery::Grouping::Day
                         ? made
                         : makeReport(options, journal, ReportQuery::Grouping::Day);
        if (const auto *error = std::get_if<QString>(&daily))
            return failure(*error);
        // svg takes the daily report for the yield chart and the grouped report for the rest;
        // saveFileWhole returns empty text on success.
        const QString saved =
            saveFileWhole(options.svgFile, LineReports::svg(std::get<LineReport>(daily), report));
        if (!saved.isEmpty())
            return failure(QStringLiteral("Impossibile salvare il grafico %1: %2.")
                               .arg(options.svgFile, saved));
    }
    if (console.json()) {
        QJsonObject result = LineReports::json(report);
        result.insert(QStringLiteral("command"), command);
        result.insert(QStringLiteral("ok"), true);
        result.insert(QStringLiteral("exitCode"), int(ExitDone));
        console.result(result);
    } else if (options.csv) {
        // Splitting on CRLF leaves the text after the final separator as the last piece, which
        // removeLast drops.
        QStringList lines =
            QString::fromUtf8(LineReports::csv(report)).split(QStringLiteral("\r\n"));
        lines.removeLast();
        // The CR is put back on each line so the printed CSV keeps its CRLF ends once the console
        // ends each line.
        for (QString &line : lines)
            line += QLatin1Char('\r');
        console.resultLines(lines);
    } else {
        console.resultLines(LineReports::text(report));
    }
    return ExitDone;
}

// A laptop's journal, forwarded by hand: goes on while lines get through, stops when they stall.
int pushJournal(Console &console, const CliOptions &options)
{
    using namespace std::chrono_literals;
    // Each flush gets at most 5 s; the stall limit of 20 s is rearmed only when the number of
    // waiting lines falls.
    constexpr std::chrono::milliseconds FlushSlice = 5s;
    constexpr std::chrono::milliseconds StalledLimit = 20s;
    const QString command = QStringLiteral("journal");
    const QString journal =
        options.journalFile.isEmpty() ? Journal::defaultPath() : options.journalFile;
    const QString database = RecordForwarder::configuredDatabase(options.database);
    // Unlike a station run, pushing needs a database: from --database or from Database= in
    // [JOURNAL].
    if (database.isEmpty())
        return usageFailure(
            console, command, QStringLiteral("database"),
            {QStringLiteral("Nessun database indicato."),
             QStringLiteral("Indicarlo con --database URL oppure con Database= nella sezione "
                            "[JOURNAL] delle impostazioni.")});
    if (!NativePath::status(journal).isFile)
        return usageFailure(console, command, QStringLiteral("journal"),
                            {QStringLiteral("Il registro %1 non esiste.").arg(journal), {}});
    RecordForwarder forwarder;
    QString refusal;
    QObject::connect(&forwarder, &RecordForwarder::refused,
                     [&refusal](const QString &message) { refusal = message; });
    const QString problem = forwarder.start(journal, database);
    if (!problem.isEmpty())
        return usageFailure(console, command, QStringLiteral("database"), {problem, {}});
    // The first flush is done before the loop; its count is compared on the first pass through
    // before = -1.
    qint64 waiting = forwarder.flush(QDeadlineTimer(FlushSlice));
    QDeadlineTimer stalled(StalledLimit);
    // before takes the previous count after each pass. Example: 100 waiting, then 60 rearms the
    // limit; if 60 stays for four 5 s slices, 20 s pass and the loop ends with 60 waiting.
    for (qint64 before = -1; waiting > 0 && !stalled.hasExpired(); before = waiting) {
        // processEvents lets a queued refused signal set refusal before the next flush is tried.
        QCoreApplication::processEvents();
        if (!refusal.isEmpty())
            break;
        waiting = forwarder.flush(QDeadlineTimer(FlushSlice));
        // before < 0 only on the first pass, which always rearms; an unchanged or growing count
        // lets the limit run down.
        if (before < 0 || waiting < before)
            stalled.setRemainingTime(StalledLimit);
    }
    // One more pass delivers a refusal sent during the last flush, so it is still reported.
    QCoreApplication::processEvents();
    if (!refusal.isEmpty())
        console.say(refusal);
    const QString summary = QStringLiteral("Registro %1 inviato a %2. Righe in attesa: %3")
                                .arg(journal, PgConnection::displayName(database))
                                .arg(waiting);
    // Success means nothing left waiting; a stall, timeout or refusal that leaves lines behind
    // gives ExitTransferFailed.
    const int exitCode = waiting == 0 ? int(ExitDone) : int(ExitTransferFailed);
    if (console.json()) {
        QJsonObject result{{QStringLiteral("command"), command},
                           {QStringLiteral("ok"), waiting == 0},
                           {QStringLiteral("exitCode"), exitCode},
                           {QStringLiteral("journal"), journal},
                           {QStringLiteral("database"), PgConnection::displayName(database)},
                           {QStringLiteral("waiting"), waiting}};
        if (!refusal.isEmpty())
            result.insert(QStringLiteral("error"),
                          QJsonObject{{QStringLiteral("kind"), QStringLiteral("database")},
                                      {QStringLiteral("message"), refusal}});
        console.result(result);
    } else {
        console.resultLines({summary});
    }
    return exitCode;
}

// A closed standard output loses the results but not the work: the files are saved all the same.
int reportLostResults(const Console &console, int exitCode)
{
    // resultsLost is empty while standard output took every result; its text then goes to standard
    // error instead.
    if (console.resultsLost().isEmpty())
        return exitCode;
    std::fprintf(stderr, "%s\n", console.resultsLost().toUtf8().constData());
    // Only a success is turned into ExitTransferFailed; any failure code already chosen is kept.
    return exitCode == ExitDone ? int(ExitTransferFailed) : exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    // guardOutputs and the stop-at-once handlers come before anything else, so a signal during
    // parsing or while waiting for input ends the program at once.
    guardOutputs();
    // These handlers stay in force through parsing, journal waits and image pipes, and give way
    // only to InterruptWatch in runStation.
    stopAtOnceUntilTheStationRuns();
    // Names are taken byte for byte: Qt's own list of arguments would replace bytes that are not
    // UTF-8 text.
    const QStringList arguments = NativePath::arguments(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("k7cli"));

    const ParsedCommandLine parsed = k7cli::parseCommandLine(arguments);
    // Tracing is switched on even when the command line also has an error.
    if (parsed.options.trace)
        enableTrace();
    if (!parsed.error.isEmpty()) {
        // A script that asked for JSON gets its one object even when the command line is wrong.
        if (arguments.contains(QStringLiteral("--json"))) {
            Console console(true);
            return reportLostResults(console,
                                     usageFailure(console, parsed.commandName,
                                                  QStringLiteral("usage"), {parsed.error, {}}));
        }
        // Without JSON the error goes to standard error, followed by the help text after a blank
        // line when the parser supplied one.
        std::fprintf(stderr, "%s\n", NativePath::shown(parsed.error).toUtf8().constData());
        if (!parsed.helpText.isEmpty())
            std::fprintf(stderr, "\n%s", parsed.helpText.toUtf8().constData());
        return ExitUsage;
    }
    const CliOptions &options = parsed.options;
    // Console takes the JSON choice and whether the output file named is a standard stream.
    Console console(options.json, isStandardStream(options.outputFile));
    switch (options.command) {
    case CliCommand::Help:
        // chopped(1) drops the help text's last character before it is printed as one result.
        console.resultLines({parsed.helpText.chopped(1)});
        break;
    case CliCommand::Version:
        // Help and Version only break out of the switch, and reach the final return.
        console.resultLines({QStringLiteral("k7cli %1.%2.%3")
                                 .arg(programVersion().major)
                                 .arg(programVersion().minor)
                                 .arg(programVersion().revision)});
        break;
    case CliCommand::Show:
        return reportLostResults(console, showImage(console, options.inputFile));
    case CliCommand::Diff:
        return reportLostResults(console, diffFiles(console, options.inputFile, options.otherFile));
    case CliCommand::Ports:
        // --doctor is checked before --find; plain ports lists the survey.
        if (options.doctor)
            return reportLostResults(console, runPortDoctor(console));
        if (options.find)
            return reportLostResults(
                console, runAdapterFind(app, console, std::chrono::seconds(options.findSeconds)));
        return reportLostResults(console, listPorts(console));
    case CliCommand::Report:
        return reportLostResults(console, runReport(console, options));
    case CliCommand::JournalPush:
        return reportLostResults(console, pushJournal(console, options));
    case CliCommand::Read:
    case CliCommand::Write:
    case CliCommand::Verify:
    case CliCommand::Restore:
        // All four commands that touch a unit go through runStation, which checks everything
        // before opening a port.
        return reportLostResults(console, runStation(app, console, options));
    }
    // Reached only by Help and Version, so their printing can still turn into ExitTransferFailed
    // when standard output was closed.
    return reportLostResults(console, ExitDone);
}
