#include "clioptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

const QString ExitCodesHelp =
    QStringLiteral("\nExit codes:\n"
                   "  0    done\n"
                   "  1    a transfer failed (no answer within 2 s, link lost, port error)\n"
                   "  2    usage error or values out of range (nothing was sent)\n"
                   "  3    verify found differences\n"
                   "  130  interrupted (Ctrl+C or SIGTERM)\n");

const QString GeneralHelp = QStringLiteral(
    "Usage: k7cli COMMAND [options]\n"
    "Reads, writes and checks the configuration memory of K7 receivers.\n"
    "\n"
    "Commands:\n"
    "  ports                      port numbers 1-4, their devices and whether they open now\n"
    "  read   [-p PORT] [-o FILE] [--json]\n"
    "                             waits for RESET, reads the 64 bytes, prints the parameters\n"
    "  write  [-p PORT]... (-i FILE | --alarm S --first N --last N --tones high|low)\n"
    "         [--no-verify] [--repeat [--count N]] [--no-backup] [--json]\n"
    "                             waits for RESET, reads (backup), writes, reads back\n"
    "  verify [-p PORT]... -i FILE [--repeat [--count N]] [--json]\n"
    "                             waits for RESET, reads and compares with FILE\n"
    "  show   FILE [--json]       decodes an image file, no receiver needed\n"
    "\n"
    "PORT is a port number 1-4 as in the settings, or a device path; without -p the port\n"
    "confirmed in the program's port dialog is used. Image files hold the raw 64 bytes,\n"
    "address 0 first. Every read is kept in $XDG_DATA_HOME/RicevitoreK7/backups/.\n"
    "-p given more than once makes a station: every port its own line of receivers.\n"
    "Every unit is recorded in $XDG_DATA_HOME/RicevitoreK7/journal.csv (--journal FILE,\n"
    "--no-journal).\n"
    "'k7cli COMMAND --help' describes the options of a command.\n");

struct CommandName {
    const char *name;
    CliCommand command;
    const char *summary;
};

constexpr CommandName Commands[] = {
    {"ports", CliCommand::Ports, "Lists port numbers 1-4, their devices and whether they open."},
    {"read", CliCommand::Read,
     "Waits for the receiver's RESET, reads its 64 bytes and prints "
     "the parameters."},
    {"write", CliCommand::Write,
     "Waits for the receiver's RESET, reads it (the read is kept as a "
     "backup), then writes the new image."},
    {"verify", CliCommand::Verify,
     "Waits for the receiver's RESET, reads it and compares the "
     "bytes with FILE."},
    {"show", CliCommand::Show, "Decodes an image file without any receiver."},
};

QString usageError(const QString &text)
{
    return text + QStringLiteral(" (k7cli --help)");
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine result;
    const QString commandName = arguments.value(1);
    if (commandName.isEmpty() || commandName == QLatin1String("--help") ||
        commandName == QLatin1String("-h") || commandName == QLatin1String("help")) {
        result.helpText = GeneralHelp + ExitCodesHelp;
        if (commandName.isEmpty())
            result.error = QStringLiteral("Nessun comando indicato.");
        return result;
    }
    const CommandName *found = nullptr;
    for (const CommandName &candidate : Commands)
        if (commandName == QLatin1String(candidate.name))
            found = &candidate;
    if (!found) {
        result.error = usageError(QStringLiteral("Comando sconosciuto: %1.").arg(commandName));
        return result;
    }
    CliOptions &options = result.options;
    options.command = found->command;

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromLatin1(found->summary));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("Port number 1-4 or device path."),
                                  QStringLiteral("PORT"));
    const QCommandLineOption stationPort(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("Port number 1-4 or device path; once per port of a station."),
        QStringLiteral("PORT"));
    const QCommandLineOption journal(QStringLiteral("journal"),
                                     QStringLiteral("Records every unit in FILE instead of the "
                                                    "default journal."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption noJournal(QStringLiteral("no-journal"),
                                       QStringLiteral("Records nothing in the journal."));
    const QCommandLineOption noVerify(QStringLiteral("no-verify"),
                                      QStringLiteral("Does not read back after writing."));
    const QCommandLineOption input({QStringLiteral("i"), QStringLiteral("input")},
                                   QStringLiteral("Image file of 64 bytes."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Saves the 64 bytes read to FILE."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Prints results as JSON, one object a line."));
    const QCommandLineOption alarm(QStringLiteral("alarm"),
                                   QStringLiteral("Alarm time in seconds, 1-255."),
                                   QStringLiteral("S"));
    const QCommandLineOption first(
        QStringLiteral("first"), QStringLiteral("First strip code, 1-4096."), QStringLiteral("N"));
    const QCommandLineOption last(QStringLiteral("last"),
                                  QStringLiteral("Last strip code, 1-4096."), QStringLiteral("N"));
    const QCommandLineOption tones(QStringLiteral("tones"), QStringLiteral("high or low."),
                                   QStringLiteral("high|low"));
    const QCommandLineOption verify(QStringLiteral("verify"),
                                    QStringLiteral("Reads the 64 bytes back after writing and "
                                                   "fails if any differs (the default)."));
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("Then waits for the next receiver's RESET and "
                                                   "does it again, until --count or Ctrl+C; waits "
                                                   "for an adapter unplugged to come back."));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("With --repeat: stops after N receivers "
                                                  "programmed."),
                                   QStringLiteral("N"));
    const QCommandLineOption noBackup(
        QStringLiteral("no-backup"), QStringLiteral("Writes even when the backup of the receiver's "
                                                    "present content cannot be stored."));
    parser.addOption(help);

    switch (options.command) {
    case CliCommand::Ports:
        parser.addOption(json);
        break;
    case CliCommand::Read:
        parser.addOptions({port, output, journal, noJournal, json});
        break;
    case CliCommand::Write:
        parser.addOptions({stationPort, input, alarm, first, last, tones, verify, noVerify, repeat,
                           count, noBackup, journal, noJournal, json});
        break;
    case CliCommand::Verify:
        parser.addOptions({stationPort, input, repeat, count, journal, noJournal, json});
        break;
    case CliCommand::Show:
        parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Image file."));
        parser.addOption(json);
        break;
    case CliCommand::Help:
        break;
    }

    QStringList rest = arguments.mid(2);
    rest.prepend(QStringLiteral("k7cli %1").arg(commandName));
    const auto helpFor = [&] {
        // The usage line names the program only; the command belongs after it.
        static const QRegularExpression usageLine(QStringLiteral("^Usage: \\S+"));
        return parser.helpText().replace(usageLine,
                                         QStringLiteral("Usage: k7cli %1").arg(commandName)) +
               ExitCodesHelp;
    };
    if (!parser.parse(rest)) {
        result.error = usageError(parser.errorText());
        return result;
    }
    // Asking about an option this command does not take would only warn.
    const QStringList given = parser.optionNames();
    const auto isSet = [&given](const QCommandLineOption &option) {
        for (const QString &name : option.names())
            if (given.contains(name))
                return true;
        return false;
    };
    if (isSet(help)) {
        result.options.command = CliCommand::Help;
        result.helpText = helpFor();
        return result;
    }

    // A value given twice is a slip on a line that programs receivers: refused, not guessed at.
    const bool station =
        options.command == CliCommand::Write || options.command == CliCommand::Verify;
    for (const QCommandLineOption *option :
         {&port, &input, &output, &alarm, &first, &last, &tones, &count, &journal})
        if (isSet(*option) && parser.values(*option).size() > 1 && !(station && option == &port)) {
            result.error = usageError(
                QStringLiteral("--%1 indicato più volte.").arg(option->names().constLast()));
            return result;
        }

    options.json = isSet(json);
    if (isSet(port))
        options.ports = parser.values(port);
    for (int i = 0; i < options.ports.size(); ++i)
        if (options.ports.indexOf(options.ports[i], i + 1) > 0) {
            result.error = usageError(
                QStringLiteral("La porta %1 è indicata più volte.").arg(options.ports[i]));
            return result;
        }
    if (isSet(journal) && isSet(noJournal)) {
        result.error = usageError(QStringLiteral("--journal e --no-journal si escludono."));
        return result;
    }
    if (isSet(journal))
        options.journalFile = parser.value(journal);
    options.noJournal = isSet(noJournal);
    if (isSet(output))
        options.outputFile = parser.value(output);
    if (isSet(input))
        options.inputFile = parser.value(input);
    if (isSet(verify) && isSet(noVerify)) {
        result.error = usageError(QStringLiteral("--verify e --no-verify si escludono."));
        return result;
    }
    options.verify = !isSet(noVerify);
    options.repeat = isSet(repeat);
    options.noBackup = isSet(noBackup);

    const QStringList positional = parser.positionalArguments();
    if (options.command == CliCommand::Show) {
        if (positional.size() != 1) {
            result.error = usageError(QStringLiteral("show vuole un solo FILE."));
            return result;
        }
        options.inputFile = positional.front();
    } else if (!positional.isEmpty()) {
        result.error =
            usageError(QStringLiteral("Argomento inatteso: %1.").arg(positional.front()));
        return result;
    }

    if (options.command == CliCommand::Write) {
        if (isSet(alarm))
            options.alarm = parser.value(alarm);
        if (isSet(first))
            options.first = parser.value(first);
        if (isSet(last))
            options.last = parser.value(last);
        if (isSet(tones)) {
            const QString value = parser.value(tones);
            if (value != QLatin1String("high") && value != QLatin1String("low")) {
                result.error = usageError(
                    QStringLiteral("--tones vuole high oppure low, non \"%1\".").arg(value));
                return result;
            }
            options.highTones = value == QLatin1String("high");
        }
        const int given = int(options.alarm.has_value()) + int(options.first.has_value()) +
                          int(options.last.has_value()) + int(options.highTones.has_value());
        if (!options.inputFile.isEmpty() && given > 0) {
            result.error = usageError(
                QStringLiteral("-i e i valori (--alarm, --first, --last, --tones) si escludono."));
            return result;
        }
        if (options.inputFile.isEmpty() && given != 4) {
            result.error = usageError(QStringLiteral(
                "Indicare -i FILE oppure tutti e quattro: --alarm, --first, --last, --tones."));
            return result;
        }
    }
    if (isSet(count)) {
        bool ok = false;
        options.count = parser.value(count).toInt(&ok);
        if (!ok || options.count < 1) {
            result.error =
                usageError(QStringLiteral("--count vuole un numero da 1 in su, non \"%1\".")
                               .arg(parser.value(count)));
            return result;
        }
        if (!options.repeat) {
            result.error = usageError(QStringLiteral("--count vale solo con --repeat."));
            return result;
        }
    }
    if (options.command == CliCommand::Verify && options.inputFile.isEmpty()) {
        result.error = usageError(QStringLiteral("verify vuole -i FILE."));
        return result;
    }
    return result;
}
