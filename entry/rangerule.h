// The range a parameter box must hold: checked when the box is left and before a write.
#pragma once

#include <QString>

enum class RangeVerdict { Empty, OutOfRange, InRange };

// Valid: decimal digits (leading zeros allowed) reading 1 to upperLimit. Any other character,
// or a number beyond 32-bit signed, is out of range.
RangeVerdict checkRange(const QString &text, int upperLimit);
// The same rule for a value already read as a number.
constexpr bool isInRange(int value, int upperLimit)
{
    return value >= 1 && value <= upperLimit;
}

constexpr int StripCodeUpperLimit = 4096;
constexpr int AlarmTimeUpperLimit = 255;
