/*
 * Classifies a box's text against 1 to upperLimit. The digit check keeps out a leading sign that
 * toInt would read, and toInt's flag catches numbers beyond int.
 */
#include "rangerule.h"

#include <algorithm>

RangeVerdict checkRange(const QString &text, int upperLimit)
{
    if (text.isEmpty())
        return RangeVerdict::Empty;
    const bool onlyDigits =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!onlyDigits)
        return RangeVerdict::OutOfRange;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || !isInRange(value, upperLimit))
        return RangeVerdict::OutOfRange;
    return RangeVerdict::InRange;
}
