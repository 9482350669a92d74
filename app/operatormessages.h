// What the operator is told when an operation fails, in the window's language.
#pragma once

#include "configimage.h"
#include "receiverexchange.h"
#include "seriallink.h"

#include <QString>

#include <chrono>

struct OperatorMessage {
    QString text;        // the headline
    QString explanation; // what happened and what to do
};

OperatorMessage portOpenFailure(LinkError error, int portNumber, const QString &devicePath,
                                const QString &detail);
OperatorMessage readFailure(const ExchangeFailure &failure, std::chrono::milliseconds timeout);
OperatorMessage writeFailure(const ExchangeFailure &failure, std::chrono::milliseconds timeout);
// A SAVE on a reopened port failed while the receiver announced itself and was read, before any
// write: the edits are still on screen and SAVE, not LOAD, is the way on.
OperatorMessage readBeforeWriteFailure(const ExchangeFailure &failure,
                                       std::chrono::milliseconds timeout);
OperatorMessage invalidParameter(ParameterField field);

QString parameterName(ParameterField field);
int parameterUpperLimit(ParameterField field);
