/*
 * Turns k7sim's arguments into a CommandLine: an action, the Options, and on error a single line
 * for the operator. Arguments are read left to right; help, version and the first error return at
 * once, so whichever comes first decides. Option values are checked here: delays and the hang-up
 * count as bounded whole numbers, answer texts through a small escape syntax, fault names against
 * a table. Options not given keep the defaults from Options and ReceiverSettings.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace k7sim {

namespace {

// The same bound serves both delays in milliseconds and the hang-up count.
constexpr long LargestMilliseconds = 1'000'000;
constexpr std::string_view HangUpPrefix = "hangup-after=";

struct FaultName {
    std::string_view name;
    Fault fault;
};

// The names --fault accepts; hangup-after=N is handled apart because it carries a number.
constexpr FaultName FaultNames[] = {
    {"noise", Fault::Noise},
    {"silent-after-ready", Fault::SilentAfterReady},
    {"silent-on-write", Fault::SilentOnWrite},
    {"double-answer", Fault::DoubleAnswer},
    {"trailing-cr", Fault::TrailingCr},
    {"late-extra", Fault::LateExtra},
    {"repeat-ready", Fault::RepeatReady},
    {"garbage", Fault::Garbage},
};

std::optional<int> wholeNumber(const std::string &text)
{
    // Only digits pass, so signs, spaces and an empty text are refused before strtol runs; strtol
    // therefore never sees a minus sign.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // ERANGE covers digit strings too long for a long; otherwise the bound holds, so "1000000"
    // passes and "1000001" fails.
    if (errno == ERANGE || value > LargestMilliseconds)
        return std::nullopt;
    return int(value);
}

// The bytes of TEXT with \r, \n, \t, \\ and \xHH escapes, so that any answer can be typed.
std::optional<std::string> unescaped(const std::string &text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case 'r':
            bytes += '\r';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 't':
            bytes += '\t';
            break;
        case '\\':
            bytes += '\\';
            break;
        case 'x': {
            // substr clips at the end of the text, so \x4 at the end yields one digit and is
            // refused by the size check.
            const std::string digits = text.substr(i + 1, 2);
            if (digits.size() != 2 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return std::nullopt;
            bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
            // Skips the two digits; the loop's ++i then moves past the last one.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

CommandLine usageError(const std::string &text)
{
    CommandLine result;
    result.action = CommandLine::Action::Error;
    // Every error line ends by pointing to --help.
    result.error = text + " (k7sim --help)";
    return result;
}

} // namespace

CommandLine parseCommandLine(int argc, const char *const *argv)
{
    CommandLine result;
    Options &options = result.options;
    ReceiverSettings &receiver = options.receiver;
    // A later occurrence of the same option overwrites the earlier value.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (argument == "--version" || argument == "-v") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        if (argument == "--no-pacing") {
            receiver.pacing = false;
            continue;
        }
        if (argument == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (argument == "--no-auto-ready") {
            receiver.autoReady = false;
            continue;
        }
        // Any argument that is neither a flag above nor in this list is unknown; value-taking
        // options always consume the next argument, even if it starts with a dash.
        const bool takesValue = argument == "--link" || argument == "--memory" ||
                                argument == "--ready-delay" || argument == "--answer-delay" ||
                                argument == "--ready-interval" || argument == "--fault" ||
                                argument == "--latency" || argument == "--write-answer" ||
                                argument == "--read-tail";
        if (!takesValue)
            return usageError("opzione sconosciuta: " + argument);
        if (i + 1 >= argc)
            return usageError("manca il valore dell'opzione " + argument);
        const std::string value = argv[++i];
        if (argument == "--link") {
            options.linkPath = value;
        } else if (argument == "--write-answer" || argument == "--read-tail") {
            const auto bytes = unescaped(value);
            if (!bytes)
                return usageError("testo non valido per " + argument + ": " + value +
                                  "; sono ammessi \\r, \\n, \\t, \\\\ e \\xHH");
            // An empty read tail is allowed and means nothing follows read answers; an empty write
            // answer is refused.
            if (argument == "--write-answer" && bytes->empty())
                return usageError("la risposta a una scrittura deve avere almeno un byte");
            (argument == "--write-answer" ? receiver.writeAnswer : receiver.readTail) = *bytes;
        } else if (argument == "--memory") {
            options.memoryFile = value;
        } else if (argument == "--fault") {
            std::optional<Fault> fault;
            // Only one named fault is kept; a second --fault with a name replaces the first.
            for (const FaultName &known : FaultNames)
                if (value == known.name)
                    fault = known.fault;
            if (fault) {
                receiver.fault = *fault;
            } else if (value.rfind(HangUpPrefix, 0) == 0) {
                // An empty count, as in "hangup-after=", fails wholeNumber and is refused.
                const auto count = wholeNumber(value.substr(HangUpPrefix.size()));
                if (!count)
                    return usageError("numero di richieste non valido in --fault " + value +
                                      "; serve un numero intero da 0 a 1000000");
                receiver.hangUpAfter = *count;
            } else {
                return usageError("guasto sconosciuto: " + value);
            }
        } else {
            // Only the four delay options reach here, so the last arm of the conditional below
            // receives --ready-interval.
            const auto milliseconds = wholeNumber(value);
            if (!milliseconds)
                return usageError("valore non valido per " + argument + ": " + value +
                                  "; serve un numero di millisecondi da 0 a 1000000");
            (argument == "--ready-delay"    ? receiver.readyDelay
             : argument == "--answer-delay" ? receiver.answerDelay
             : argument == "--latency"      ? receiver.latency
                                            : receiver.readyInterval) =
                std::chrono::milliseconds(*milliseconds);
        }
    }
    // No special argument seen: the action stays Run with the options gathered.
    return result;
}

std::string usageText()
{
    return "uso: k7sim [--link PERCORSO] [--memory FILE] [--no-pacing] [--ready-delay MS]\n"
           "            [--ready-interval MS] [--no-auto-ready] [--answer-delay MS] [--quiet]\n"
           "            [--latency MS] [--write-answer TESTO] [--read-tail TESTO]\n"
           "            [--fault GUASTO]\n"
           "     k7sim --help | --version\n"
           "\n"
           "Emula un ricevitore K7 su uno pseudo-terminale, per provare k7programmer e k7cli\n"
           "senza un ricevitore. Scrive sulla prima riga dello standard output il dispositivo da\n"
           "aprire. A ogni apertura della porta, come dopo LOAD e RESET, invia l'annuncio\n"
           "(\"RX-2.1 RESET\", \"MEM 64 OK\"), poi risponde byte per byte a 2400 bit/s.\n"
           "\n"
           "Opzioni:\n"
           "  --link PERCORSO      tiene in PERCORSO un collegamento simbolico al dispositivo,\n"
           "                       tolto all'uscita\n"
           "  --memory FILE        la memoria di 64 byte: letta all'avvio se FILE esiste,\n"
           "                       riscritta dopo ogni scrittura\n"
           "  --ready-delay MS     l'annuncio segue ogni apertura della porta dopo MS ms\n"
           "                       (predefinito 200)\n"
           "  --ready-interval MS  poi ripete l'annuncio ogni MS ms finché il programma non\n"
           "                       invia una richiesta\n"
           "  --no-auto-ready      nessun annuncio all'apertura: lo invia solo RESET\n"
           "  --answer-delay MS    attende MS ms prima di ogni risposta\n"
           "  --no-pacing          risponde subito, senza il tempo di ogni byte sulla linea\n"
           "  --latency MS         consegna i byte a raffiche ogni MS ms, come un adattatore\n"
           "                       USB-seriale (16 per un FTDI, 1 in bassa latenza)\n"
           "  --write-answer TESTO risponde a ogni scrittura con TESTO invece di \"A\"\n"
           "                       (per esempio 'OK\\r\\n'; ammessi \\r, \\n, \\t, \\\\, \\xHH)\n"
           "  --read-tail TESTO    fa seguire TESTO a ogni risposta a una lettura\n"
           "  --quiet              non registra le richieste sullo standard error (i problemi sì)\n"
           "  --fault GUASTO       simula un guasto, per le prove:\n"
           "      noise               byte di disturbo prima di ogni annuncio\n"
           "      silent-after-ready  nessuna risposta dopo la U\n"
           "      silent-on-write     le scritture sono memorizzate ma non confermate\n"
           "      double-answer       ogni risposta a una lettura è seguita da \"!\"\n"
           "      trailing-cr         ogni risposta a una lettura è seguita da un ritorno a capo\n"
           "      late-extra          dopo ogni risposta a una lettura, il silenzio di un byte\n"
           "                          e poi \"!\"\n"
           "      repeat-ready        ogni annuncio è inviato due volte di seguito\n"
           "      garbage             ogni risposta è fatta di 1-4 byte a caso\n"
           "      hangup-after=N      dopo N richieste con risposta la linea cade e k7sim\n"
           "                          termina\n"
           "  -h, --help           mostra questo aiuto ed esce\n"
           "  -v, --version        mostra la versione ed esce\n"
           "\n"
           "RESET: una riga sullo standard input (anche solo Invio) o il segnale SIGUSR1 premono\n"
           "il tasto RESET: il ricevitore lascia quello che stava facendo e invia l'annuncio.\n"
           "\"q\" sullo standard input, SIGTERM o SIGINT chiudono k7sim.\n"
           "\n"
           "Stato di uscita: 0 se fermato (o dopo hangup-after), 1 se non può partire o\n"
           "proseguire, 2 se la riga di comando è sbagliata.\n";
}

std::string versionLine()
{
    // K7SIM_VERSION must be defined when this file is compiled; it is appended to the program
    // name.
    return std::string("k7sim ") + K7SIM_VERSION;
}

} // namespace k7sim
