// What the operator is told when an operation fails, in the window's language.
#pragma once

#include "configimage.h"
#include "receiverexchange.h"
#include "receiversession.h"
#include "seriallink.h"

#include <QString>

#include <chrono>

struct OperatorMessage {
    QString text;        // the headline
    QString explanation; // what happened and what to do
};

// Who reads the advice: it names what that user has, the window's buttons or k7cli's commands.
enum class FrontEnd { Window, CommandLine };

OperatorMessage portOpenFailure(LinkError error, int portNumber, const QString &devicePath,
                                const QString &detail, FrontEnd frontEnd);
// The session could not open its port.
OperatorMessage portRefused(const PortRefusal &refusal, FrontEnd frontEnd);
// A session's transfer failed; writeRequested: the operator asked for a write, so a failure in the
// read before it says that nothing was written.
OperatorMessage sessionFailureMessage(const SessionFailure &failure, bool writeRequested,
                                      std::chrono::milliseconds timeout, FrontEnd frontEnd);
OperatorMessage readFailure(const ExchangeFailure &failure, std::chrono::milliseconds timeout);
OperatorMessage writeFailure(const ExchangeFailure &failure, std::chrono::milliseconds timeout,
                             FrontEnd frontEnd);
// A write failed while the receiver announced itself and was read, before any write: for the
// window the edits are still on screen and SAVE, not LOAD, is the way on.
OperatorMessage readBeforeWriteFailure(const ExchangeFailure &failure,
                                       std::chrono::milliseconds timeout, FrontEnd frontEnd);
// The receiver was read but its copy could not be stored (backupError says why), so no write
// started: the receiver holds what it held.
OperatorMessage writeWithoutBackupRefused(const QString &backupError, FrontEnd frontEnd);
// The window's panel after a read whose copy could not be stored in folder.
QString backupNotStoredNote(const QString &folder, const QString &backupError);
// The window's panel when the open port went away while the operator edited.
QString linkLostWhileEditingNote(const QString &detail);
// The window's panel when the read back after a write found a byte other than the one written,
// at the first such address.
QString writeNotConfirmedNote(int address, quint8 written, quint8 found);
// The read back after a write could not be made: the receiver may or may not hold the new values.
OperatorMessage verifyAfterWriteFailure(const ExchangeFailure &failure,
                                        std::chrono::milliseconds timeout);
// The window asks this before a SAVE overwrites a receiver of which no copy exists.
OperatorMessage writeWithoutBackupQuestion();
OperatorMessage invalidParameter(ParameterField field);

QString parameterName(ParameterField field);
int parameterUpperLimit(ParameterField field);
