/*
 * Parses the program's arguments into a CommandLineRequest and answers the requests that need no
 * window. parseCommandLine walks the list once. A bare argument is the single image file, and
 * --station and its value options fill StationOptions. Qt's options are skipped along with their
 * values, and anything else is a usage error. Afterwards it checks that station options appear
 * only with --station and that --station has no bare file. handleCommandLine parses argv without
 * the program name and prints help, the version, or the error with the usage. It returns an exit
 * code, or nullopt to go on starting the window.
 */
#include "commandline.h"

#include "nativepath.h"
#include "settingsstore.h"
#include "version.h"

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>

#include <array>
#include <cstdio>
#include <string_view>

namespace k7programmer {

namespace {

// Exit code for a usage error, distinct from 0 for help and version.
constexpr int ExitUsage = 2;

// takesValue: the next argument belongs to the option and is skipped with it.
struct QtOption {
    std::string_view name;
    bool takesValue;
};

// The options QApplication and its platform plugins take themselves.
constexpr std::array QtOptions{
    QtOption{"-platform", true},        QtOption{"-platformpluginpath", true},
    QtOption{"-platformtheme", true},   QtOption{"-plugin", true},
    QtOption{"-qwindowgeometry", true}, QtOption{"-qwindowtitle", true},
    QtOption{"-qwindowicon", true},     QtOption{"-geometry", true},
    QtOption{"-title", true},           QtOption{"-icon", true},
    QtOption{"-display", true},         QtOption{"-name", true},
    QtOption{"-visual", true},          QtOption{"-session", true},
    QtOption{"-style", true},           QtOption{"-stylesheet", true},
    QtOption{"-reverse", false},        QtOption{"-widgetcount", false},
    QtOption{"-nograb", false},         QtOption{"-dograb", false},
    QtOption{"-sync", false},
};

// Qt also reads these as -option=value.
constexpr std::array QtValuePrefixes{std::string_view("-style="), std::string_view("-stylesheet="),
                                     std::string_view("-qmljsdebugger=")};

// Compares the whole argument, so -platform=xcb is not found here; only the prefixes in
// QtValuePrefixes are accepted in the = form, and anything else is a usage error.
const QtOption *findQtOption(const QByteArray &argument)
{
    // Qt accepts every one of its options with one dash or two.
    const QByteArray name = argument.startsWith("--") ? argument.mid(1) : argument;
    for (const QtOption &option : QtOptions) {
        if (std::string_view(name.constData(), size_t(name.size())) == option.name)
            return &option;
    }
    return nullptr;
}

bool isQtValueForm(const QByteArray &argument)
{
    // For example, --style=fusion becomes -style=fusion and matches the -style= prefix.
    const QByteArray name = argument.startsWith("--") ? argument.mid(1) : argument;
    for (std::string_view prefix : QtValuePrefixes) {
        if (name.startsWith(QByteArrayView(prefix.data(), qsizetype(prefix.size()))))
            return true;
    }
    return false;
}

// Only action and error are set; the other fields stay empty.
CommandLineRequest usageError(const QString &error)
{
    return {CommandLineRequest::Action::UsageError, error, {}, {}};
}

// The station's options that take a value; false when the value is refused.
bool takeStationValue(StationOptions &station, const QString &option, const QString &value,
                      QString &error)
{
    // Each name listed in isStationValueOption has its branch here, and the two lists must stay in
    // step: a listed name without a branch would be accepted and ignored.
    if (option == QLatin1String("-i")) {
        station.imageFile = value;
    } else if (option == QLatin1String("-p")) {
        // -p may repeat, each occurrence appending a port; the other options keep their last
        // value.
        station.ports.append(value);
    } else if (option == QLatin1String("--count")) {
        bool number = false;
        // Text such as "3x" fails toInt, and 0 or a negative number is refused; --count 5 stores
        // 5.
        station.count = value.toInt(&number);
        if (!number || station.count < 1) {
            error =
                QStringLiteral("--count richiede un numero intero maggiore di zero: %1").arg(value);
            return false;
        }
    } else if (option == QLatin1String("--journal")) {
        station.journalFile = value;
    } else if (option == QLatin1String("--database")) {
        station.database = value;
    } else if (option == QLatin1String("--operator")) {
        station.operatorName = value;
    } else if (option == QLatin1String("--station-name")) {
        station.stationName = value;
    } else if (option == QLatin1String("--sha256")) {
        // Exactly 64 hex digits in either case, stored in lowercase.
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (!hex.match(value).hasMatch()) {
            error = QStringLiteral("--sha256 richiede 64 cifre esadecimali: %1").arg(value);
            return false;
        }
        station.sha256 = value.toLower();
    }
    return true;
}

bool isStationValueOption(const QString &argument)
{
    static const QStringList options{QStringLiteral("-i"),         QStringLiteral("-p"),
                                     QStringLiteral("--count"),    QStringLiteral("--journal"),
                                     QStringLiteral("--operator"), QStringLiteral("--station-name"),
                                     QStringLiteral("--sha256"),   QStringLiteral("--database")};
    return options.contains(argument);
}

} // namespace

CommandLineRequest parseCommandLine(const QStringList &arguments)
{
    CommandLineRequest request;
    bool optionsEnded = false;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString &argument = arguments.at(index);
        // A lone "-" is not an option and becomes the file name, and so does every argument after
        // "--".
        const bool isOption =
            !optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1;
        if (!isOption) {
            // Only one bare argument is accepted: "a.bin b.bin" fails on b.bin.
            if (!request.imageFile.isEmpty())
                return usageError(QStringLiteral("argomento non previsto: %1").arg(argument));
            request.imageFile = argument;
            continue;
        }
        // Only the first "--" ends options; a later one is taken as the file name.
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // Help returns at once, so no argument after it is checked.
            return {CommandLineRequest::Action::Help, {}, {}, {}};
        }
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            // Version does not return: later arguments are still checked and an error among them
            // wins, e.g. "-v --bogus" is a usage error.
            request.action = CommandLineRequest::Action::Version;
            continue;
        }
        if (argument == QLatin1String("--station")) {
            request.station.requested = true;
            continue;
        }
        if (argument == QLatin1String("--no-sound")) {
            request.station.sound = false;
            continue;
        }
        if (isStationValueOption(argument)) {
            // The value is the next argument whatever it looks like, so "-p -i" takes "-i" as the
            // port; a missing value is an error.
            if (++index >= arguments.size())
                return usageError(QStringLiteral("l'opzione %1 richiede un valore").arg(argument));
            QString error;
            if (!takeStationValue(request.station, argument, arguments.at(index), error))
                return usageError(error);
            continue;
        }
        // Qt options are matched in the local 8-bit encoding.
        const QByteArray bytes = argument.toLocal8Bit();
        if (const QtOption *option = findQtOption(bytes)) {
            // Skipped, value and all, and left to QApplication.
            if (option->takesValue && ++index >= arguments.size())
                return usageError(QStringLiteral("l'opzione %1 richiede un valore").arg(argument));
            continue;
        }
        if (isQtValueForm(bytes))
            continue;
        return usageError(QStringLiteral("opzione sconosciuta: %1").arg(argument));
    }
    const StationOptions &station = request.station;
    // Any station value counts, --no-sound included; count above 0 means --count was given, since
    // zero is refused.
    const bool stationOptions = !station.imageFile.isEmpty() || !station.ports.isEmpty() ||
                                station.count > 0 || !station.journalFile.isEmpty() ||
                                !station.operatorName.isEmpty() || !station.stationName.isEmpty() ||
                                !station.sha256.isEmpty() || !station.database.isEmpty() ||
                                !station.sound;
    // Not checked for --version, so "-v -p 1" still prints the version.
    if (stationOptions && !station.requested && request.action == CommandLineRequest::Action::Run)
        return usageError(QStringLiteral("le opzioni della postazione valgono solo con --station"));
    // For example, "--station a.bin" is refused; the image goes with -i.
    if (station.requested && !request.imageFile.isEmpty())
        return usageError(
            QStringLiteral("argomento non previsto: %1 (con --station l'immagine si indica con -i)")
                .arg(request.imageFile));
    return request;
}

QString commandLineUsage()
{
    return QStringLiteral(
               "Uso: k7programmer [opzioni] [FILE]\n"
               "     k7programmer --station [opzioni della postazione]\n"
               "\n"
               "Programmatore periferiche Ricevitore K7: legge la memoria di configurazione di un\n"
               "ricevitore K7 collegato a una porta seriale, ne mostra i parametri e la riscrive.\n"
               "\n"
               "FILE: un file immagine da 64 byte, aperto all'avvio come da Archivio > Apri file\n"
               "immagine; Programmazione lo scrive poi nell'apparato.\n"
               "\n"
               "Opzioni:\n"
               "  -h, --help     mostra questo aiuto ed esce\n"
               "  -v, --version  mostra la versione ed esce\n"
               "  --             quanto segue è il nome del file, anche se comincia con -\n"
               "\n"
               "Postazione di produzione (--station): una casella per porta, l'immagine approvata\n"
               "scritta in ogni apparato, i conteggi del turno e un numero di serie per apparato.\n"
               "Senza opzioni valgono quelle della sezione [STATION] delle impostazioni; se\n"
               "mancano si apre Impostazioni postazione.\n"
               "  --station            apre la postazione invece della finestra principale\n"
               "  -i FILE              l'immagine approvata da scrivere\n"
               "  -p PORTA             una porta (1-4 o il percorso del dispositivo); ripetibile\n"
               "  --count N            si ferma dopo N apparati programmati\n"
               "  --journal FILE       il registro (predefinito: quello di k7cli)\n"
               "  --operator NOME      l'operatore, scritto nel registro\n"
               "  --station-name NOME  il nome della postazione nel registro (predefinito: il "
               "nome\n"
               "                       del computer)\n"
               "  --sha256 HEX         rifiuta un'immagine con un'impronta SHA-256 diversa\n"
               "  --database URL       invia le righe del registro a un database PostgreSQL\n"
               "                       (predefinito: Database= in [JOURNAL])\n"
               "  --no-sound           nessun suono per OK ed ERRORE\n"
               "\n"
               "Sono accettate anche le opzioni di Qt, per esempio -platform, -display e -style.\n"
               "Impostazioni: %1\n")
        .arg(QDir::toNativeSeparators(SettingsStore::filePath(ApplicationName)));
}

QString commandLineVersion()
{
    constexpr AppVersion version = programVersion();
    return QStringLiteral("k7programmer %1.%2.%3")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.revision);
}

QStringList commandLineArguments(int argc, char *argv[])
{
    // mid(1) drops the program name from the list NativePath::arguments builds.
    return NativePath::arguments(argc, argv).mid(1);
}

std::optional<int> handleCommandLine(int argc, char *argv[])
{
    const CommandLineRequest request = parseCommandLine(commandLineArguments(argc, argv));
    // Run gives nullopt so that the caller goes on; the other actions print and give an exit code.
    switch (request.action) {
    case CommandLineRequest::Action::Run:
        return std::nullopt;
    case CommandLineRequest::Action::Help:
        std::fputs(commandLineUsage().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineRequest::Action::Version:
        std::fputs((commandLineVersion() + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineRequest::Action::UsageError:
        // On stderr: the error, a blank line, then the whole usage.
        std::fputs((QStringLiteral("k7programmer: ") + request.error + QStringLiteral("\n\n") +
                    commandLineUsage())
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return ExitUsage;
    }
    // Reached only if action holds a value outside the enum.
    return std::nullopt;
}

} // namespace k7programmer
