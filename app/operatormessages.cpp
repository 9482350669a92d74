/*
 * Turns link and exchange failures and rejected parameter values into a headline and an Italian
 * explanation for the operator. readFailure and writeFailure share exchangeCause for the part that
 * depends on the failure kind, then add their own advice on what to do next. invalidParameter
 * takes its field name and upper bound from parameterName and parameterUpperLimit, so the message
 * quotes the same limits the range check uses.
 */
#include "operatormessages.h"

#include "rangerule.h"

#include <QLocale>

namespace {

// Gives the timeout in seconds with at most three significant digits and the Italian decimal
// comma: 1500 ms gives "1,5" and 10000 ms gives "10".
QString seconds(std::chrono::milliseconds timeout)
{
    return QLocale(QLocale::Italian)
        .toString(std::chrono::duration<double>(timeout).count(), 'g', 3);
}

QString exchangeCause(const ExchangeFailure &failure, const QString &request,
                      std::chrono::milliseconds timeout)
{
    // AnswerTimeout, LinkLost and NotOpen each return their own sentence. PortError and BadImage
    // leave the switch and get the generic port-error sentence below, which quotes failure.detail.
    switch (failure.kind) {
    case ExchangeFailure::Kind::AnswerTimeout:
        return QStringLiteral("L'apparato non ha risposto %1 dell'indirizzo %2 entro %3 secondi.")
            .arg(request)
            .arg(failure.address)
            .arg(seconds(timeout));
    case ExchangeFailure::Kind::LinkLost:
        return QStringLiteral("Il collegamento con l'apparato si è interrotto all'indirizzo %1: "
                              "il cavo è stato scollegato o la porta non è più disponibile.")
            .arg(failure.address);
    case ExchangeFailure::Kind::NotOpen:
        return QStringLiteral("La porta seriale non è aperta.");
    case ExchangeFailure::Kind::PortError:
    case ExchangeFailure::Kind::BadImage:
        break;
    }
    return QStringLiteral("Errore della porta seriale all'indirizzo %1 (%2).")
        .arg(failure.address)
        .arg(failure.detail);
}

} // namespace

OperatorMessage portOpenFailure(LinkError error, int portNumber, const QString &devicePath,
                                const QString &detail)
{
    // The label pairs the COM number with the device path, so number 2 gives "COM2 (" followed by
    // the path and ")". Every case below quotes it.
    const QString port = QStringLiteral("COM%1 (%2)").arg(portNumber).arg(devicePath);
    QString explanation;
    switch (error) {
    case LinkError::NoSuchPort:
        explanation = QStringLiteral("La porta %1 non esiste. Controllare che il cavo sia "
                                     "collegato e scegliere la porta giusta in Impostazioni.")
                          .arg(port);
        break;
    case LinkError::PortInUse:
        explanation = QStringLiteral("La porta %1 è già in uso da un altro programma. Chiudere "
                                     "l'altro programma e ripetere la lettura.")
                          .arg(port);
        break;
    case LinkError::PermissionDenied:
        explanation =
            QStringLiteral("Non si hanno i permessi per aprire la porta %1. L'utente deve "
                           "appartenere al gruppo dialout (sudo adduser $USER dialout, poi "
                           "uscire e rientrare nella sessione).")
                .arg(port);
        break;
    // Any other LinkError quotes the detail text instead of giving a specific remedy.
    default:
        explanation = QStringLiteral("Impossibile aprire la porta %1: %2.").arg(port, detail);
        break;
    }
    return {QStringLiteral("Porta Non Disponibile!"), explanation};
}

OperatorMessage readFailure(const ExchangeFailure &failure, std::chrono::milliseconds timeout)
{
    // The request text fills the "alla lettura" slot of the timeout sentence, and the added advice
    // states that the data on screen has not changed.
    return {QStringLiteral("Lettura della configurazione non riuscita."),
            exchangeCause(failure, QStringLiteral("alla lettura"), timeout) +
                QStringLiteral(" I dati visualizzati non sono cambiati. Controllare il "
                               "collegamento e ripetere la lettura.")};
}

OperatorMessage writeFailure(const ExchangeFailure &failure, std::chrono::milliseconds timeout)
{
    // Unlike readFailure, the headline itself carries failure.address. The advice warns that the
    // receiver stays partly programmed until a later write succeeds.
    return {QStringLiteral("Programmazione interrotta all'indirizzo %1.").arg(failure.address),
            exchangeCause(failure, QStringLiteral("alla scrittura"), timeout) +
                QStringLiteral(" La configurazione dell'apparato resta incompleta finché una "
                               "programmazione non va a buon fine: eliminare la causa e premere "
                               "di nuovo Programmazione.")};
}

OperatorMessage invalidParameter(ParameterField field)
{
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
    // A value outside the three listed fields gives an empty name.
    return {};
}

int parameterUpperLimit(ParameterField field)
{
    // Every field other than TempoAllarme takes the strip-code limit.
    return field == ParameterField::TempoAllarme ? AlarmTimeUpperLimit : StripCodeUpperLimit;
}
