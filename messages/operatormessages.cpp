/*
 * Builds the Italian titles and texts shown to the operator when a port will not open, an exchange
 * or session fails, a backup is not stored, or a parameter is invalid. exchangeCause turns an
 * ExchangeFailure into one cause sentence. Each public builder adds to it what happened to the
 * receiver's data and what to do next, worded for the window or for k7cli. sessionFailureMessage
 * picks the builder from the step the session failed in.
 */
#include "operatormessages.h"

#include "displaypath.h"
#include "portopenreason.h"
#include "rangerule.h"
#include "systemreason.h"

#include <QLocale>

namespace {

// Both strings are placed into the cause text, and exchangeCause compares its request against
// WriteRequest to tell a write from a read. A caller must therefore pass one of these two
// constants, not equal text of its own.
const QString ReadRequest = QStringLiteral("alla lettura");
const QString WriteRequest = QStringLiteral("alla scrittura");

// Seconds with an Italian decimal comma and at most three significant digits: 2000 ms gives "2",
// 1500 ms gives "1,5" and 50 ms gives "0,05".
QString seconds(std::chrono::milliseconds timeout)
{
    return QLocale(QLocale::Italian)
        .toString(std::chrono::duration<double>(timeout).count(), 'g', 3);
}

// Only AnswerTimeout, LinkLost and StrayBytes name the address; NotOpen and NoQuietLine read the
// same wherever they happened. PortError and BadImage leave the switch and share the port-error
// sentence that quotes failure.detail.
QString exchangeCause(const ExchangeFailure &failure, const QString &request,
                      std::chrono::milliseconds timeout)
{
    // Before the first request no address was involved: the receiver simply had not answered.
    const bool beforeFirstRequest = failure.address < 0;
    switch (failure.kind) {
    case ExchangeFailure::Kind::AnswerTimeout:
        if (beforeFirstRequest)
            return QStringLiteral("L'apparato non ha ancora risposto dopo %1 secondi.")
                .arg(seconds(timeout));
        // Example: a read timing out at address 17 with the 2000 ms time-out reads "L'apparato non
        // ha risposto alla lettura dell'indirizzo 17 entro 2 secondi."
        return QStringLiteral("L'apparato non ha risposto %1 dell'indirizzo %2 entro %3 secondi.")
            .arg(request)
            .arg(failure.address)
            .arg(seconds(timeout));
    case ExchangeFailure::Kind::LinkLost:
        if (beforeFirstRequest)
            return QStringLiteral("Il collegamento con l'apparato si è interrotto quando "
                                  "l'apparato non aveva ancora risposto: il cavo è stato "
                                  "scollegato o la porta non è più disponibile.");
        return QStringLiteral("Il collegamento con l'apparato si è interrotto all'indirizzo %1: "
                              "il cavo è stato scollegato o la porta non è più disponibile.")
            .arg(failure.address);
    case ExchangeFailure::Kind::NotOpen:
        return QStringLiteral("La porta seriale non è aperta.");
    case ExchangeFailure::Kind::NoQuietLine:
        return QStringLiteral("Dopo essersi annunciato l'apparato ha continuato a trasmettere: "
                              "spegnere e riaccendere l'apparato o controllare il collegamento.");
    case ExchangeFailure::Kind::StrayBytes:
        if (beforeFirstRequest)
            return QStringLiteral("L'apparato invia dati non richiesti: le risposte non sono "
                                  "affidabili.");
        // A write that met them went back and wrote again, so there were no reads to compare.
        if (request == WriteRequest)
            return QStringLiteral("All'indirizzo %1 l'apparato ha continuato a inviare dati non "
                                  "richiesti anche dopo aver riscritto gli indirizzi: le conferme "
                                  "non sono affidabili.")
                .arg(failure.address);
        // On a read, stray bytes with an address mean that the repeated passes over the addresses
        // never produced two reads that agree.
        return QStringLiteral("All'indirizzo %1 l'apparato ha inviato dati non richiesti e le "
                              "letture ripetute non coincidono: le risposte non sono "
                              "affidabili.")
            .arg(failure.address);
    case ExchangeFailure::Kind::PortError:
    case ExchangeFailure::Kind::BadImage:
        break;
    }
    // With no address, the port error is described as coming before the receiver had answered
    // anything.
    if (beforeFirstRequest)
        return QStringLiteral("Errore della porta seriale quando l'apparato non aveva ancora "
                              "risposto (%1).")
            .arg(failure.detail);
    return QStringLiteral("Errore della porta seriale all'indirizzo %1 (%2).")
        .arg(failure.address)
        .arg(failure.detail);
}

} // namespace

// portOpenReason gives the explanation; a hint is then added. With no device path it says where
// the port is chosen: Settings in the window, -p or Settings for k7cli. With a path, only
// NoSuchPort on a path that is not garbled gets the advice to check the cable. Any other error
// keeps the bare reason.
OperatorMessage portOpenFailure(LinkError error, int portNumber, const QString &devicePath,
                                const QString &detail, FrontEnd frontEnd)
{
    const bool window = frontEnd == FrontEnd::Window;
    QString explanation = portOpenReason(error, portNumber, devicePath, detail);
    if (devicePath.isEmpty())
        explanation += window ? QStringLiteral(" La porta si sceglie in Impostazioni.")
                              : QStringLiteral(" La porta si indica con -p oppure si sceglie in "
                                               "Impostazioni nel programma.");
    else if (error == LinkError::NoSuchPort && !isGarbledDevicePath(devicePath))
        explanation += window ? QStringLiteral(" Controllare che il cavo sia collegato e scegliere "
                                               "la porta giusta in Impostazioni.")
                              : QStringLiteral(" Controllare che il cavo sia collegato e indicare "
                                               "la porta giusta con -p.");
    return {QStringLiteral("Porta Non Disponibile!"), explanation};
}

OperatorMessage portRefused(const PortRefusal &refusal, FrontEnd frontEnd)
{
    // The path is converted by displayDevicePath before it goes into the text.
    return portOpenFailure(refusal.error, refusal.portNumber, displayDevicePath(refusal.devicePath),
                           refusal.detail, frontEnd);
}

// A NoBackup failure wins whatever the step. A read before a requested write, and a window's check
// read after a write, get their own texts. Every other read, including k7cli's check read, falls
// through to readFailure.
OperatorMessage sessionFailureMessage(const SessionFailure &failure, bool writeRequested,
                                      std::chrono::milliseconds timeout, FrontEnd frontEnd)
{
    if (failure.kind == SessionFailure::Kind::NoBackup)
        return writeWithoutBackupRefused(failure.backupError, frontEnd);
    switch (failure.step) {
    case SessionFailure::Step::Writing:
        return writeFailure(failure.exchange, timeout, frontEnd);
    case SessionFailure::Step::Reading:
        if (writeRequested)
            return readBeforeWriteFailure(failure.exchange, timeout, frontEnd);
        break;
    case SessionFailure::Step::Verifying:
        // The window confirms a write only by its read back; k7cli reports the read as such.
        if (frontEnd == FrontEnd::Window)
            return verifyAfterWriteFailure(failure.exchange, timeout);
        break;
    }
    return readFailure(failure.exchange, timeout);
}

// An address of 0 or below covers both no request (-1) and the first request unanswered, so the
// text says nothing was read; from address 1 on, the values already received are said to be
// discarded.
OperatorMessage readFailure(const ExchangeFailure &failure, std::chrono::milliseconds timeout)
{
    // At address 0 the first answer was still awaited: nothing had come to discard.
    const QString outcome =
        failure.address <= 0
            ? QStringLiteral(" Nessun valore è stato letto. Controllare il collegamento e "
                             "ripetere la lettura, poi premere il tasto RESET dell'apparato.")
            : QStringLiteral(" I valori ricevuti fino a quel punto sono stati scartati. "
                             "Controllare il collegamento e ripetere la lettura.");
    return {QStringLiteral("Lettura della configurazione non riuscita."),
            exchangeCause(failure, ReadRequest, timeout) + outcome};
}

OperatorMessage writeFailure(const ExchangeFailure &failure, std::chrono::milliseconds timeout,
                             FrontEnd frontEnd)
{
    const QString cause = exchangeCause(failure, WriteRequest, timeout);
    // Begins with " e" or " ed" because it continues the sentence "Eliminare la causa" in both
    // texts below; only k7cli's version adds the RESET key.
    const QString again = frontEnd == FrontEnd::Window
                              ? QStringLiteral(" e premere di nuovo Programmazione.")
                              : QStringLiteral(" ed eseguire di nuovo k7cli write, poi premere il "
                                               "tasto RESET dell'apparato.");
    // A negative address means the failure came before any write request went out, so the receiver
    // is unchanged. Otherwise some addresses may hold new bytes and the configuration is
    // incomplete.
    if (failure.address < 0)
        return {QStringLiteral("Programmazione interrotta prima della scrittura."),
                cause +
                    QStringLiteral(" Nessun dato è stato scritto: la configurazione "
                                   "dell'apparato non è cambiata. Eliminare la causa") +
                    again};
    return {QStringLiteral("Programmazione interrotta all'indirizzo %1.").arg(failure.address),
            cause +
                QStringLiteral(" La configurazione dell'apparato resta incompleta finché una "
                               "programmazione non va a buon fine: eliminare la causa") +
                again};
}

OperatorMessage readBeforeWriteFailure(const ExchangeFailure &failure,
                                       std::chrono::milliseconds timeout, FrontEnd frontEnd)
{
    // An earlier interrupted write may have left the receiver incomplete: only this attempt is
    // known to have written nothing.
    const QString cause = exchangeCause(failure, ReadRequest, timeout);
    // k7cli is told to run the write again. The window also says that the values shown are still
    // the ones to write.
    if (frontEnd == FrontEnd::CommandLine)
        return {QStringLiteral("Programmazione interrotta prima della scrittura."),
                cause + QStringLiteral(" In questo tentativo nessun dato è stato scritto "
                                       "nell'apparato. Eliminare la causa ed eseguire di nuovo "
                                       "k7cli write, poi premere il tasto RESET dell'apparato.")};
    return {QStringLiteral("Programmazione interrotta prima della scrittura."),
            cause +
                QStringLiteral(" In questo tentativo nessun dato è stato scritto nell'apparato e "
                               "i valori visualizzati restano quelli da scrivere. Eliminare la "
                               "causa e premere di nuovo Programmazione, poi il tasto RESET "
                               "dell'apparato.")};
}

// systemReason turns the backup error into the quoted reason. Only k7cli is offered --no-backup,
// while the window is expected to ask writeWithoutBackupQuestion instead.
OperatorMessage writeWithoutBackupRefused(const QString &backupError, FrontEnd frontEnd)
{
    const QString way =
        frontEnd == FrontEnd::Window
            ? QStringLiteral("Liberare spazio o correggere la cartella delle copie e premere di "
                             "nuovo Programmazione.")
            : QStringLiteral("Liberare spazio o correggere la cartella delle copie ed eseguire di "
                             "nuovo k7cli write, oppure aggiungere --no-backup per scrivere senza "
                             "copia.");
    return {QStringLiteral("Programmazione non eseguita: copia di sicurezza non salvata."),
            QStringLiteral("La configurazione letta dall'apparato non è stata salvata (%1), "
                           "quindi nessun dato è stato scritto: l'apparato non è cambiato. ")
                    .arg(systemReason(backupError)) +
                way};
}

QString backupNotStoredNote(const QString &folder, const QString &backupError)
{
    // The two-argument arg fills %1 and %2 in one pass, so a percent sign inside the folder or the
    // reason is not taken for a placeholder.
    return QStringLiteral("Attenzione: copia di sicurezza dei valori letti non salvata in %1 (%2).")
        .arg(folder, systemReason(backupError));
}

QString linkLostWhileEditingNote(const QString &detail)
{
    return QStringLiteral("Collegamento con l'apparato interrotto (%1). I valori visualizzati non "
                          "sono stati scritti: ricollegare l'apparato e premere Programmazione, "
                          "poi il tasto RESET dell'apparato.")
        .arg(detail);
}

QString writeNotConfirmedNote(int address, quint8 written, quint8 found)
{
    return QStringLiteral("Verifica dopo la scrittura non riuscita: indirizzo %1 (atteso %2, "
                          "letto %3). L'apparato non contiene i valori visualizzati: premere di "
                          "nuovo Programmazione.")
        .arg(address)
        .arg(written)
        .arg(found);
}

OperatorMessage verifyAfterWriteFailure(const ExchangeFailure &failure,
                                        std::chrono::milliseconds timeout)
{
    // The cause is worded as a read because the check read after the writes is what failed; the
    // writes themselves are reported as done.
    return {QStringLiteral("Programmazione non verificata."),
            exchangeCause(failure, ReadRequest, timeout) +
                QStringLiteral(" I dati sono stati scritti, ma la rilettura non è riuscita: "
                               "l'apparato potrebbe non contenere i valori visualizzati. "
                               "Eliminare la causa e premere di nuovo Programmazione, poi il "
                               "tasto RESET dell'apparato.")};
}

OperatorMessage writeWithoutBackupQuestion()
{
    return {QStringLiteral("Nessuna copia della configurazione attuale dell'apparato."),
            QStringLiteral("La copia di sicurezza dei valori letti non è stata salvata: se si "
                           "programma ora, la configurazione attuale dell'apparato andrà persa e "
                           "non potrà essere ripristinata. Programmare comunque?")};
}

OperatorMessage invalidParameter(ParameterField field)
{
    // The limit comes from parameterUpperLimit. Example: an invalid Tempo Allarme gives "Inserire
    // un numero intero da 1 a 255."
    return {QStringLiteral("Valore non valido: %1.").arg(parameterName(field)),
            QStringLiteral("Inserire un numero intero da 1 a %1. Nessun dato è stato inviato "
                           "all'apparato.")
                .arg(parameterUpperLimit(field))};
}

QString parameterName(ParameterField field)
{
    switch (field) {
    case ParameterField::PrimoStrip:
        return QStringLiteral("Primo codice strip");
    case ParameterField::UltimoStrip:
        return QStringLiteral("Ultimo codice strip");
    case ParameterField::TempoAllarme:
        return QStringLiteral("Tempo Allarme");
    }
    // Reached only by a value outside the three enumerators, which gets an empty name.
    return {};
}

int parameterUpperLimit(ParameterField field)
{
    // The same limits that parameterBytes checks, so the message states the range the check
    // applied.
    return field == ParameterField::TempoAllarme ? AlarmTimeUpperLimit : StripCodeUpperLimit;
}
