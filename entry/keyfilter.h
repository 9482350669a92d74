// Which keys suit a parameter box, judged by the input type in the first character of its tag.
#pragma once

#include <QLocale>
#include <QString>

// Key codes as the key-press event delivers them: the character's code.
constexpr qint16 KeyBackspace = 8;
constexpr qint16 KeyComma = 44;
constexpr qint16 KeyFullStop = 46;

// FilterKey's answers; a typed comma or full stop may also be answered with the other one's code.
constexpr qint16 KeySuits = -1;
constexpr qint16 KeyDoesNotSuit = 0;

// Negative when the key suits the tag's input type ("I", "L": digits; "D": digits and the
// locale's decimal separator once); 0, 44 or 46 when it does not. text is the box's text
// before the key takes effect.
qint16 FilterKey(const QString &tag, const QString &text, qint16 key, const QLocale &locale);

// The text without its last character; empty for an empty text.
QString DropLastChar(const QString &text);
