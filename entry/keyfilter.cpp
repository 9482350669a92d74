/*
 * Decides whether a typed key suits a parameter box. The first character of the tag picks the
 * rule: "I" and "L" take digits alone, and "D" also takes one decimal separator, swapped for the
 * locale's own when the other one is typed. DropLastChar removes a whole last character, surrogate
 * pair included.
 */
#include "keyfilter.h"

namespace {

bool isDigitKey(qint16 key)
{
    return key >= '0' && key <= '9';
}

// "1,2" under a decimal-comma locale, "1.2" under a decimal-point one.
QString decimalSample(const QLocale &locale)
{
    return locale.toString(locale.toDouble(locale.toString(1.2)));
}

qint16 filterDecimalKey(const QString &text, qint16 key, const QLocale &locale)
{
    if (isDigitKey(key))
        return KeySuits;
    if (key != KeyComma && key != KeyFullStop)
        return KeyDoesNotSuit;

    // Example: under an Italian locale the sample is "1,2". A typed full stop is answered 44 and a
    // comma KeySuits, but either is refused once the text already holds a comma.
    const QString sample = decimalSample(locale);
    qint16 result = KeySuits;
    if (key == KeyComma && !sample.contains(QChar(KeyComma)))
        result = KeyFullStop;
    else if (key == KeyFullStop && !sample.contains(QChar(KeyFullStop)))
        result = KeyComma;

    const QChar separator(result == KeySuits ? key : result);
    return text.contains(separator) ? KeyDoesNotSuit : result;
}

} // namespace

qint16 FilterKey(const QString &tag, const QString &text, qint16 key, const QLocale &locale)
{
    if (tag.isEmpty())
        return KeySuits;
    switch (tag.at(0).unicode()) {
    case 'I':
    case 'L':
        return isDigitKey(key) ? KeySuits : KeyDoesNotSuit;
    case 'D':
        return filterDecimalKey(text, key, locale);
    default:
        return KeySuits;
    }
}

QString DropLastChar(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // A character beyond 16 bits is a surrogate pair: never leave half of one behind.
    const qsizetype size = text.size();
    const bool endsInPair =
        size >= 2 && text.at(size - 1).isLowSurrogate() && text.at(size - 2).isHighSurrogate();
    return text.left(size - (endsInPair ? 2 : 1));
}
