/*
 * Turns the k7cli argument list into a ParsedCommandLine: a chosen command, filled CliOptions, and
 * either help text or one usage error. Two tables drive the work. Options describes each option,
 * and Commands lists each subcommand with its usage, summary and the options it accepts; both the
 * help pages and the parser read these tables. parseCommandLine picks the command from the first
 * argument, and splitArguments sorts the rest into switches, values and positionals.
 * parseCommandLine then checks the options in a fixed order, stops at the first problem, and adds
 * a pointer to the general help to that message.
 */
#include "clioptions.h"

#include "imagefile.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>

namespace {

// Hand-parsed rather than with QCommandLineParser, whose help headings and errors are English.
enum class Option {
    // Each value has exactly one row in Options, and infoOf depends on that when it dereferences
    // its search result without a check.
    Help,
    Trace,
    Json,
    Port,
    Input,
    Output,
    Alarm,
    First,
    Last,
    Tones,
    Verify,
    NoVerify,
    Repeat,
    Count,
    NoBackup,
    Journal,
    NoJournal,
    Doctor,
    Find,
    Timeout,
    JournalSource,
    Database,
    From,
    To,
    By,
    Csv,
    Svg,
    Serial,
    Operator,
    StationName
};

// One row of the option table. A row with a valueName takes a value, given either after '=' or as
// the next argument. A row without one is a switch. optionLabel builds the help label from
// shortName, longName and valueName.
struct OptionInfo {
    Option option;
    char shortName; // 0 when none
    const char *longName;
    const char *valueName; // nullptr for a switch
    const char *help;
};

// infoOf finds rows by Option, so the order here does not set the order in help; each command's
// own options list does. Journal and JournalSource share the long name "journal" but have
// different help. No command lists both, so a name lookup within one command is unambiguous.
constexpr OptionInfo Options[] = {
    {Option::Port, 'p', "port", "PORTA",
     "numero di porta 1-4 o percorso del dispositivo; write e verify lo accettano più volte, una "
     "linea di apparati per porta"},
    {Option::Input, 'i', "input", "FILE", "file immagine di 64 byte (\"-\": standard input)"},
    {Option::Output, 'o', "output", "FILE",
     "salva i 64 byte letti in FILE (\"-\": standard output, i testi sullo standard error)"},
    {Option::Alarm, 0, "alarm", "S", "tempo di allarme in secondi, 1-255"},
    {Option::First, 0, "first", "N", "primo codice strip, 1-4096"},
    {Option::Last, 0, "last", "N", "ultimo codice strip, 1-4096"},
    {Option::Tones, 0, "tones", "high|low", "toni alti (high) o bassi (low)"},
    {Option::Verify, 0, "verify", nullptr,
     "rilegge i 64 byte dopo la scrittura e segnala gli indirizzi diversi (già così senza "
     "--no-verify)"},
    {Option::NoVerify, 0, "no-verify", nullptr, "scrive senza rileggere"},
    {Option::Repeat, 0, "repeat", nullptr,
     "poi ripete con l'apparato seguente, fino a --count o Ctrl+C; un adattatore scollegato "
     "viene atteso finché torna"},
    {Option::Count, 0, "count", "N",
     "con --repeat: si ferma dopo N apparati programmati (verify: uguali) su tutte le porte"},
    {Option::NoBackup, 0, "no-backup", nullptr,
     "scrive anche se la copia di sicurezza del contenuto attuale non si può salvare"},
    {Option::Journal, 0, "journal", "FILE",
     "registra ogni apparato in FILE invece che nel registro predefinito"},
    {Option::NoJournal, 0, "no-journal", nullptr, "non registra nulla"},
    {Option::Serial, 0, "serial", "NUMERO",
     "numero di serie dell'apparato, nel registro; con --repeat o più porte è quello del primo "
     "apparato e cresce di uno a ogni apparato seguente (A0099, A0100...)"},
    {Option::Operator, 0, "operator", "NOME", "nome dell'operatore, nel registro"},
    {Option::StationName, 0, "station-name", "NOME",
     "nome della postazione nel registro (predefinito: il nome del computer)"},
    {Option::Doctor, 0, "doctor", nullptr,
     "dice perché un adattatore non funziona su questo computer (brltty, ModemManager, gruppo, "
     "altri programmi, nomi in /dev/serial, timer di latenza) e come rimediare"},
    {Option::Find, 0, "find", nullptr,
     "trova l'adattatore: scollegarlo e ricollegarlo, poi mostra il suo numero di porta"},
    {Option::Timeout, 0, "timeout", "S", "con --find: smette dopo S secondi (predefinito 120)"},
    {Option::JournalSource, 0, "journal", "FILE", "il registro FILE invece di quello predefinito"},
    {Option::Database, 0, "database", "URL",
     "database PostgreSQL (postgresql://utente@server/database); la password va in ~/.pgpass, "
     "PGPASSWORD o PGPASSFILE, mai nell'indirizzo"},
    {Option::From, 0, "from", "DATA", "dal giorno DATA (AAAA-MM-GG) compreso"},
    {Option::To, 0, "to", "DATA", "fino al giorno DATA (AAAA-MM-GG) compreso"},
    {Option::By, 0, "by", "day|station|port|operator",
     "raggruppa per giorno (day, così senza --by), postazione, porta o operatore"},
    {Option::Csv, 0, "csv", nullptr, "risultati in CSV"},
    {Option::Svg, 0, "svg", "FILE",
     "salva in FILE un grafico SVG: resa per giorno e Pareto dei guasti"},
    {Option::Json, 0, "json", nullptr, "risultati in JSON, un oggetto per riga"},
    {Option::Trace, 0, "trace", nullptr,
     "ogni byte scambiato con l'apparato e i suoi tempi, sullo standard error"},
    {Option::Help, 'h', "help", nullptr, "mostra questo aiuto"},
};

// options is both the whitelist splitArguments accepts for this command and the order of the lines
// in its --help.
struct CommandInfo {
    const char *name;
    CliCommand command;
    const char *arguments; // what follows the command in its usage line
    const char *summary;
    QList<Option> options;
};

// A command is matched by its exact name against the first argument, and the order here is the
// order of the general help. The "journal" entry maps to JournalPush; its "push" action arrives as
// a positional argument and is checked in parseCommandLine.
const CommandInfo Commands[] = {
    {"ports",
     CliCommand::Ports,
     "[--doctor | --find [--timeout S]] [--json]",
     "Elenca le porte 1-4, i loro dispositivi e se si aprono ora.",
     {Option::Doctor, Option::Find, Option::Timeout, Option::Json, Option::Trace, Option::Help}},
    {"read",
     CliCommand::Read,
     "[-p PORTA] [-o FILE] [--json]",
     "Attende il RESET dell'apparato, ne legge i 64 byte e mostra i parametri.",
     {Option::Port, Option::Output, Option::Journal, Option::NoJournal, Option::Database,
      Option::Serial, Option::Operator, Option::StationName, Option::Json, Option::Trace,
      Option::Help}},
    {"write",
     CliCommand::Write,
     "[-p PORTA]... (-i FILE | --alarm S --first N --last N --tones high|low)\n"
     "             [--no-verify] [--repeat [--count N]] [--no-backup] [--json]",
     "Attende il RESET, legge l'apparato (copia di sicurezza), scrive la nuova immagine e la "
     "rilegge.",
     {Option::Port,     Option::Input,       Option::Alarm,     Option::First,    Option::Last,
      Option::Tones,    Option::Verify,      Option::NoVerify,  Option::Repeat,   Option::Count,
      Option::NoBackup, Option::Journal,     Option::NoJournal, Option::Database, Option::Serial,
      Option::Operator, Option::StationName, Option::Json,      Option::Trace,    Option::Help}},
    {"verify",
     CliCommand::Verify,
     "[-p PORTA]... -i FILE [--repeat [--count N]] [--json]",
     "Attende il RESET dell'apparato, lo legge e confronta i 64 byte con FILE.",
     {Option::Port, Option::Input, Option::Repeat, Option::Count, Option::Journal,
      Option::NoJournal, Option::Database, Option::Serial, Option::Operator, Option::StationName,
      Option::Json, Option::Trace, Option::Help}},
    {"restore",
     CliCommand::Restore,
     "ID_APPARATO [--journal FILE] [-p PORTA] [--json]",
     "Riscrive in un apparato la configurazione che aveva prima, presa dalla colonna "
     "before_image del registro (unit_id ID_APPARATO), con copia di sicurezza e verifica.",
     {Option::Port, Option::Journal, Option::Database, Option::Serial, Option::Operator,
      Option::StationName, Option::Json, Option::Trace, Option::Help}},
    {"show",
     CliCommand::Show,
     "FILE [--json]",
     "Decodifica un file immagine senza apparato (\"-\": standard input).",
     {Option::Json, Option::Trace, Option::Help}},
    {"diff",
     CliCommand::Diff,
     "FILE_A FILE_B [--json]",
     "Confronta due file immagine senza apparato: parametri e indirizzi diversi.",
     {Option::Json, Option::Trace, Option::Help}},
    {"report",
     CliCommand::Report,
     "[--journal FILE | --database URL] [--from DATA] [--to DATA]\n"
     "             [--by day|station|port|operator] [--csv | --json] [--svg FILE]",
     "Rapporto della linea dal registro o dal database: prove, apparati, programmati, falliti, "
     "ripetuti, resa al primo passaggio e finale; i guasti per tipo e per indirizzo.",
     {Option::JournalSource, Option::Database, Option::From, Option::To, Option::By, Option::Csv,
      Option::Json, Option::Svg, Option::Trace, Option::Help}},
    {"journal",
     CliCommand::JournalPush,
     "push [--journal FILE] [--database URL] [--json]",
     "Invia al database le righe del registro non ancora inviate (per esempio da un portatile "
     "rimasto scollegato).",
     {Option::JournalSource, Option::Database, Option::Json, Option::Trace, Option::Help}},
};

// Appended to the end of the general help and of every per-command help.
const QString ExitCodesHelp = QStringLiteral(
    "\nCodici di uscita:\n"
    "  0    fatto (diff: i file sono uguali)\n"
    "  1    trasferimento non riuscito (nessuna risposta entro 2 s, collegamento perso, errore\n"
    "       della porta), oppure file o risultati non salvati; ports --doctor: qualcosa\n"
    "       impedisce di usare le porte configurate; ports --find: nessun adattatore in tempo\n"
    "  2    errore d'uso, valori fuori intervallo o file non valido (nulla è stato inviato)\n"
    "  3    la verifica ha trovato differenze (diff: i file sono diversi)\n"
    "  130  interrotto (Ctrl+C, SIGTERM o SIGHUP)\n");

QString generalHelp()
{
    // The usage line comes first, then one usage line and one summary line for each entry of
    // Commands, in table order.
    QString text = QStringLiteral("Uso: k7cli COMANDO [opzioni]\n"
                                  "Legge, scrive e verifica la memoria di configurazione dei "
                                  "ricevitori K7.\n\nComandi:\n");
    for (const CommandInfo &command : Commands)
        text += QStringLiteral("  k7cli %1 %2\n      %3\n")
                    .arg(QLatin1String(command.name), QString::fromUtf8(command.arguments),
                         QString::fromUtf8(command.summary));
    // Fixed notes that apply to every command, written once here rather than repeated in each
    // command's help.
    text += QStringLiteral(
        "\nCon ogni comando: --trace (ogni byte scambiato con l'apparato, sullo standard error)\n"
        "e -h, --help (le opzioni del comando). k7cli --version mostra la versione.\n"
        "\n"
        "PORTA è un numero di porta 1-4 come nelle impostazioni, oppure il percorso di un\n"
        "dispositivo; senza -p si usa la porta confermata in Impostazioni nel programma.\n"
        "I file immagine contengono i 64 byte grezzi, dall'indirizzo 0; \"-\" come FILE è lo\n"
        "standard input (con -o lo standard output). Ogni lettura è conservata in\n"
        "$XDG_DATA_HOME/RicevitoreK7/backups/.\n"
        "Con -p più volte write e verify fanno da postazione: ogni porta la sua linea di\n"
        "apparati. Ogni apparato è registrato in $XDG_DATA_HOME/RicevitoreK7/journal.csv\n"
        "(--journal FILE, --no-journal); k7cli journal push lo invia a un database PostgreSQL\n"
        "condiviso ([JOURNAL] Database= nelle impostazioni, o --database URL) e k7cli report\n"
        "ne fa il rapporto.\n"
        "'k7cli COMANDO --help' descrive le opzioni di un comando.\n");
    return text + ExitCodesHelp;
}

// Produces, for example, "-p, --port PORTA" or "    --json". The four spaces fill the place of an
// absent short form, so the long names line up.
QString optionLabel(const OptionInfo &info)
{
    QString label = info.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(info.shortName))
                                   : QStringLiteral("    ");
    label += QStringLiteral("--") + QLatin1String(info.longName);
    if (info.valueName)
        label += QLatin1Char(' ') + QLatin1String(info.valueName);
    return label;
}

// Linear search over Options. Every Option has a row, so the iterator dereferenced here always
// points at a real entry.
const OptionInfo &infoOf(Option option)
{
    return *std::find_if(std::begin(Options), std::end(Options),
                         [option](const OptionInfo &info) { return info.option == option; });
}

// The help for one command, listing only that command's options in the order of its own list.
QString commandHelp(const CommandInfo &command)
{
    QString text = QStringLiteral("Uso: k7cli %1 %2\n%3\n\nOpzioni:\n")
                       .arg(QLatin1String(command.name), QString::fromUtf8(command.arguments),
                            QString::fromUtf8(command.summary));
    // The first pass finds the widest label so that the second pass can pad every label to it. For
    // write, the widest is "    --station-name NOME" at 23 characters, so "-p, --port PORTA" (16)
    // gains 7 spaces.
    qsizetype width = 0;
    for (const Option option : command.options)
        width = std::max(width, optionLabel(infoOf(option)).size());
    for (const Option option : command.options) {
        const OptionInfo &info = infoOf(option);
        text += QStringLiteral("  %1  %2\n")
                    .arg(optionLabel(info).leftJustified(width), QString::fromUtf8(info.help));
    }
    return text + ExitCodesHelp;
}

// Every usage error from parsing ends with this pointer to the general help.
QString usageError(const QString &text)
{
    return text + QStringLiteral(" (k7cli --help)");
}

// The result of the first, purely syntactic pass. switches is a set, so a switch given twice
// counts once. values keeps every occurrence, so parseCommandLine can refuse repeats. error holds
// only the first problem found.
struct RawOptions {
    QSet<Option> switches;
    QHash<Option, QStringList> values;
    QStringList positional;
    QString error;
    bool has(Option option) const { return switches.contains(option) || values.contains(option); }
    // Returns the first value, or an empty string when the option is absent. Callers therefore
    // test has() to tell an absent option from one given with an empty value.
    QString value(Option option) const { return values.value(option).value(0); }
};

// Sorts the arguments after the command name against that command's options only, so an option
// that belongs to another command is reported as unknown. It never stops early: after an error it
// keeps scanning, and later arguments still reach the switches, values or positional lists.
RawOptions splitArguments(const CommandInfo &command, const QStringList &arguments)
{
    RawOptions raw;
    // Keeps only the first message, so the reported error is the leftmost problem.
    const auto noteError = [&raw](const QString &text) {
        if (raw.error.isEmpty())
            raw.error = text;
    };
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Plain words, anything after "--", and a lone "-" (the standard stream name) are all
        // positional.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument.size() == 1) {
            raw.positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // "-json" is read as "--json", as earlier versions did.
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        std::optional<QString> attached;
        // A value joined by '=' is split off: "--port=2" gives the name "port" and the value "2".
        // "--port=" gives an empty value, which some later checks refuse.
        if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals >= 0) {
            attached = name.mid(equals + 1);
            name.truncate(equals);
        }
        // A one-character name is matched against short forms and a longer name against long
        // names. So "-p", "--p" and "-port" all reach Port, while "-pX" is unknown.
        const auto known =
            std::find_if(command.options.begin(), command.options.end(), [&name](Option option) {
                const OptionInfo &info = infoOf(option);
                return name.size() == 1 ? info.shortName == name.front().toLatin1()
                                        : name == QLatin1String(info.longName);
            });
        if (known == command.options.end()) {
            noteError(QStringLiteral("Opzione sconosciuta per %1: %2.")
                          .arg(QLatin1String(command.name), argument));
            continue;
        }
        const OptionInfo &info = infoOf(*known);
        // A switch written with "=value" is noted as an error but still recorded, so a later
        // --help check still sees it.
        if (!info.valueName) {
            if (attached)
                noteError(QStringLiteral("--%1 non vuole un valore.").arg(info.longName));
            raw.switches.insert(info.option);
            continue;
        }
        // Without '=', the next argument is the value, unless there is none or it begins with
        // "--". A single-dash word such as "-" is taken as the value, so "-i -" reads standard
        // input.
        if (!attached) {
            // "-i --json" is a forgotten file name rather than a file called "--json".
            if (i + 1 == arguments.size() || arguments[i + 1].startsWith(QLatin1String("--"))) {
                noteError(QStringLiteral("Manca il valore di %1.").arg(argument));
                continue;
            }
            // Moves past the consumed value so the loop does not treat it as an argument of its
            // own.
            attached = arguments[++i];
        }
        // Values are appended, not replaced, so repeats stay visible to the duplicate check in
        // parseCommandLine.
        raw.values[info.option].append(*attached);
    }
    return raw;
}

// Besides a valid ISO date, the text must be exactly ten characters long. Only the full
// zero-padded year-month-day form passes; any other length is refused even if Qt could read it.
std::optional<QDate> dateOption(const QString &text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid() || text.size() != 10)
        return std::nullopt;
    return date;
}

// The options of report and journal push; the reason they are refused, or empty.
QString parseRecordOptions(const RawOptions &raw, CliOptions &options)
{
    // Depends on parseCommandLine having set options.command and options.json before the call, for
    // the --journal/--database and --csv/--json checks below.
    options.journalFile = raw.value(Option::JournalSource);
    if (raw.has(Option::JournalSource) && options.journalFile.isEmpty())
        return QStringLiteral("--journal vuole il nome di un file.");
    // Only report refuses both sources at once. journal push takes the file as its source and the
    // database as its target.
    if (raw.has(Option::JournalSource) && raw.has(Option::Database) &&
        options.command == CliCommand::Report)
        return QStringLiteral("--journal e --database si escludono.");
    if (raw.has(Option::Database) && options.database.isEmpty() &&
        raw.value(Option::Database).isEmpty())
        return QStringLiteral("--database vuole l'indirizzo del database.");
    options.database = raw.value(Option::Database);
    // Each pair names an option and the CliOptions field it fills. Only dates that were given are
    // parsed, so an absent bound keeps the value it already had.
    for (const auto &[option, date] :
         {std::pair{Option::From, &options.from}, std::pair{Option::To, &options.to}}) {
        if (!raw.has(option))
            continue;
        const auto parsed = dateOption(raw.value(option));
        if (!parsed)
            return QStringLiteral("--%1 vuole una data AAAA-MM-GG, non \"%2\".")
                .arg(QLatin1String(infoOf(option).longName), raw.value(option));
        *date = *parsed;
    }
    // Compared only when both bounds are valid. Equal dates pass and select a single day, since
    // both ends are inclusive.
    if (options.from.isValid() && options.to.isValid() && options.from > options.to)
        return QStringLiteral("--from viene dopo --to.");
    // Without --by, options.by is not touched here.
    if (raw.has(Option::By)) {
        options.by = raw.value(Option::By);
        static const QStringList groupings{QStringLiteral("day"), QStringLiteral("station"),
                                           QStringLiteral("port"), QStringLiteral("operator")};
        if (!groupings.contains(options.by))
            return QStringLiteral("--by vuole day, station, port oppure operator, non \"%1\".")
                .arg(options.by);
    }
    // options.json was already set from --json by the caller, so this catches both formats asked
    // for together.
    options.csv = raw.has(Option::Csv);
    if (options.csv && options.json)
        return QStringLiteral("--csv e --json si escludono.");
    options.svgFile = raw.value(Option::Svg);
    if (raw.has(Option::Svg) && options.svgFile.isEmpty())
        return QStringLiteral("--svg vuole il nome di un file.");
    return {};
}

} // namespace

// The first argument is skipped, the second picks the command, and everything after it goes to
// splitArguments. The caller learns what to print from result.error and result.helpText. Each
// check returns at its first failure, so at most one error is ever reported.
ParsedCommandLine k7cli::parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine result;
    const QString commandName = arguments.value(1);
    // A bare invocation gets the general help together with an error. An explicit help request
    // gets the same text with no error.
    if (commandName.isEmpty() || commandName == QLatin1String("--help") ||
        commandName == QLatin1String("-h") || commandName == QLatin1String("help")) {
        result.helpText = generalHelp();
        if (commandName.isEmpty())
            result.error = QStringLiteral("Nessun comando indicato.");
        return result;
    }
    // --version is recognised only in first position. Anything after it is an error, reported by
    // naming the first extra argument.
    if (commandName == QLatin1String("--version")) {
        result.options.command = CliCommand::Version;
        if (arguments.size() > 2)
            result.error = usageError(
                QStringLiteral("Argomento inatteso dopo --version: %1.").arg(arguments[2]));
        return result;
    }
    const auto found =
        std::find_if(std::begin(Commands), std::end(Commands), [&](const CommandInfo &command) {
            return commandName == QLatin1String(command.name);
        });
    if (found == std::end(Commands)) {
        result.error = usageError(QStringLiteral("Comando sconosciuto: %1.").arg(commandName));
        return result;
    }
    const CommandInfo &command = *found;
    result.commandName = commandName;
    CliOptions &options = result.options;
    options.command = command.command;

    const RawOptions raw = splitArguments(command, arguments.mid(2));
    // Help is checked before raw.error, so "write --bogus --help" still prints the write help
    // instead of the unknown-option error.
    if (raw.has(Option::Help)) {
        options.command = CliCommand::Help;
        result.helpText = commandHelp(command);
        return result;
    }
    // Each failure returns a copy of result that holds the error and whatever options were set up
    // to that point.
    const auto fail = [&result](const QString &text) {
        result.error = usageError(text);
        return result;
    };
    if (!raw.error.isEmpty())
        return fail(raw.error);
    // A value given twice is a slip on a line that programs receivers: refused, not guessed at.
    const bool station =
        options.command == CliCommand::Write || options.command == CliCommand::Verify;
    // write and verify accept -p several times, one line of receivers per port. Any other repeated
    // value, such as two -i, is refused.
    for (auto it = raw.values.cbegin(); it != raw.values.cend(); ++it)
        if (it->size() > 1 && !(station && it.key() == Option::Port))
            return fail(QStringLiteral("--%1 indicato più volte.").arg(infoOf(it.key()).longName));

    options.json = raw.has(Option::Json);
    options.trace = raw.has(Option::Trace);
    options.ports = raw.values.value(Option::Port);
    // Compares the port texts exactly. For "-p 2 -p 2", at i = 0 indexOf finds the second "2" at
    // position 1, which is greater than 0, so the ports are refused.
    for (qsizetype i = 0; i < options.ports.size(); ++i)
        if (options.ports.indexOf(options.ports[i], i + 1) > 0)
            return fail(QStringLiteral("La porta %1 è indicata più volte.").arg(options.ports[i]));
    if (raw.has(Option::Journal) && raw.has(Option::NoJournal))
        return fail(QStringLiteral("--journal e --no-journal si escludono."));
    options.journalFile = raw.value(Option::Journal);
    options.noJournal = raw.has(Option::NoJournal);
    if (raw.has(Option::Journal) && options.journalFile.isEmpty())
        return fail(QStringLiteral("--journal vuole il nome di un file."));
    options.outputFile = raw.value(Option::Output);
    options.inputFile = raw.value(Option::Input);
    if (raw.has(Option::Verify) && raw.has(Option::NoVerify))
        return fail(QStringLiteral("--verify e --no-verify si escludono."));
    // Verification is on by default. --verify only states this, and only --no-verify turns it off.
    options.verify = !raw.has(Option::NoVerify);
    options.repeat = raw.has(Option::Repeat);
    options.noBackup = raw.has(Option::NoBackup);
    if (raw.has(Option::Output) && options.outputFile.isEmpty())
        return fail(QStringLiteral("-o vuole il nome di un file."));
    if (raw.has(Option::Input) && options.inputFile.isEmpty())
        return fail(QStringLiteral("-i vuole il nome di un file."));

    const QStringList &positional = raw.positional;
    // journal takes exactly one action word, push. "journal" alone and "journal pull" are refused
    // with different messages.
    if (options.command == CliCommand::JournalPush) {
        if (positional.value(0) != QLatin1String("push"))
            return fail(positional.isEmpty() ? QStringLiteral("journal vuole un'azione: push.")
                                             : QStringLiteral("Azione sconosciuta per journal: %1.")
                                                   .arg(positional.value(0)));
        if (positional.size() > 1)
            return fail(QStringLiteral("Argomento inatteso: %1.").arg(positional.value(1)));
    }
    if (options.command == CliCommand::Report && !positional.isEmpty())
        return fail(QStringLiteral("Argomento inatteso: %1.").arg(positional.first()));
    // These two commands take their own options in parseRecordOptions and return here, skipping
    // the device and file checks below.
    if (options.command == CliCommand::Report || options.command == CliCommand::JournalPush) {
        const QString problem = parseRecordOptions(raw, options);
        if (!problem.isEmpty())
            return fail(problem);
        return result;
    }
    // For the device commands the database receives the journal rows, which is why turning the
    // journal off conflicts with it.
    if (raw.has(Option::Database)) {
        options.database = raw.value(Option::Database);
        if (options.database.isEmpty())
            return fail(QStringLiteral("--database vuole l'indirizzo del database."));
        if (raw.has(Option::NoJournal))
            return fail(QStringLiteral("--database e --no-journal si escludono: il database "
                                       "riceve le righe del registro."));
    }
    // The number of positionals each command takes: show one file, restore one unit id, diff two
    // files, all others none.
    const qsizetype filesWanted = options.command == CliCommand::Show      ? 1
                                  : options.command == CliCommand::Restore ? 1
                                  : options.command == CliCommand::Diff    ? 2
                                                                           : 0;
    // Excess positionals are reported by the first extra one, at index filesWanted. For "diff a b
    // c" the message names c.
    if (positional.size() > filesWanted)
        return fail(QStringLiteral("Argomento inatteso: %1.").arg(positional.value(filesWanted)));
    if (options.command == CliCommand::Show && positional.size() != 1)
        return fail(QStringLiteral("show vuole un FILE."));
    if (options.command == CliCommand::Diff && positional.size() != 2)
        return fail(QStringLiteral("diff vuole due file: FILE_A FILE_B."));
    if (options.command == CliCommand::Restore) {
        if (positional.value(0).isEmpty())
            return fail(QStringLiteral("restore vuole l'ID_APPARATO (colonna unit_id del "
                                       "registro)."));
        options.unitId = positional.value(0);
    } else if (filesWanted > 0) {
        // show and diff take their file names as positionals, written into inputFile and
        // otherFile; -i is not in their option lists.
        options.inputFile = positional.value(0);
        options.otherFile = positional.value(1);
        if (positional.value(0).isEmpty() || (filesWanted == 2 && positional.value(1).isEmpty()))
            return fail(QStringLiteral("Un nome di file vuoto non è valido."));
    }
    // Refused when isStandardStream judges both names to be standard streams, since that stream
    // can be read only once.
    if (isStandardStream(options.inputFile) && isStandardStream(options.otherFile))
        return fail(QStringLiteral("Lo standard input (\"-\") si può leggere una volta sola."));

    if (options.command == CliCommand::Write) {
        // alarm, first and last are stored as the raw text; this function checks neither the
        // number nor its range.
        if (raw.has(Option::Alarm))
            options.alarm = raw.value(Option::Alarm);
        if (raw.has(Option::First))
            options.first = raw.value(Option::First);
        if (raw.has(Option::Last))
            options.last = raw.value(Option::Last);
        if (raw.has(Option::Tones)) {
            const QString value = raw.value(Option::Tones);
            if (value != QLatin1String("high") && value != QLatin1String("low"))
                return fail(
                    QStringLiteral("--tones vuole high oppure low, non \"%1\".").arg(value));
            options.highTones = value == QLatin1String("high");
        }
        // Counts how many of the four field options were given, from 0 to 4. Either -i with none
        // of them, or all four without -i, is accepted. For example, --alarm 5 --first 1 --last 10
        // counts 3 and is refused.
        const int given = int(options.alarm.has_value()) + int(options.first.has_value()) +
                          int(options.last.has_value()) + int(options.highTones.has_value());
        if (!options.inputFile.isEmpty() && given > 0)
            return fail(
                QStringLiteral("-i e i valori (--alarm, --first, --last, --tones) si escludono."));
        if (options.inputFile.isEmpty() && given != 4)
            return fail(QStringLiteral(
                "Indicare -i FILE oppure tutti e quattro: --alarm, --first, --last, --tones."));
    }
    // Only write and verify list --count. Its number is checked before the --repeat requirement,
    // so "--count x" without --repeat reports the bad number.
    if (raw.has(Option::Count)) {
        bool ok = false;
        options.count = raw.value(Option::Count).toInt(&ok);
        if (!ok || options.count < 1)
            return fail(QStringLiteral("--count vuole un numero da 1 in su, non \"%1\".")
                            .arg(raw.value(Option::Count)));
        if (!options.repeat)
            return fail(QStringLiteral("--count vale solo con --repeat."));
    }
    // -i is the only source of the expected image for verify.
    if (options.command == CliCommand::Verify && options.inputFile.isEmpty())
        return fail(QStringLiteral("verify vuole -i FILE."));
    options.serial = raw.value(Option::Serial);
    options.operatorName = raw.value(Option::Operator);
    options.stationName = raw.value(Option::StationName);
    if (raw.has(Option::Serial) && options.serial.isEmpty())
        return fail(QStringLiteral("--serial vuole un numero di serie."));
    // Several units take several serials: counted up from the first, by its final digits.
    const bool severalUnits = options.repeat || options.ports.size() > 1;
    // Only the last character is tested: "A0099" passes and "A99X" is refused. A single unit on
    // one port accepts any non-empty serial.
    if (severalUnits && !options.serial.isEmpty() && !options.serial.back().isDigit())
        return fail(QStringLiteral("Con --repeat o più porte --serial vuole un numero di serie "
                                   "che finisce con cifre, da contare: \"%1\" non ne ha.")
                        .arg(options.serial));
    // Only ports lists --doctor and --find, so for other commands both stay false.
    options.doctor = raw.has(Option::Doctor);
    options.find = raw.has(Option::Find);
    if (options.doctor && options.find)
        return fail(QStringLiteral("--doctor e --find si escludono."));
    // --timeout must be a whole number from 1 up and needs --find. Without it, findSeconds keeps
    // whatever value it already had.
    if (raw.has(Option::Timeout)) {
        bool ok = false;
        options.findSeconds = raw.value(Option::Timeout).toInt(&ok);
        if (!ok || options.findSeconds < 1)
            return fail(QStringLiteral("--timeout vuole un numero di secondi da 1 in su, non "
                                       "\"%1\".")
                            .arg(raw.value(Option::Timeout)));
        if (!options.find)
            return fail(QStringLiteral("--timeout vale solo con --find."));
    }
    return result;
}
