// The three parameter texts checked by the range rule and encoded, as a write or a save needs them.
#pragma once

#include "configimage.h"

#include <QByteArray>

#include <variant>

// The 64 bytes a write would send for these texts, or the first field, in the order a write
// checks them (first strip, last strip, alarm time), whose value the receiver must not take.
std::variant<QByteArray, ParameterField> parameterBytes(const ParameterTexts &texts);
