/*
 * Assigns port numbers to present serial devices that no settings entry covers yet. Devices
 * already matched are skipped, and the rest are sorted by path with digit runs compared as
 * numbers, so the result does not depend on the order the system lists them in. On-board ttySn
 * ports first claim n + 1 when it is free. The remaining devices then take the lowest free numbers
 * in sorted order, and once the numbers run out the rest get none.
 */
#include "portnumbering.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// A device counts as numbered when an entry names its stable id or its current path, or leads to
// that path now. The empty check keeps entries that lead nowhere out of the last comparison.
bool alreadyNumbered(const SerialDevice &device, const QMap<int, PortMapEntry> &entries)
{
    return std::any_of(entries.cbegin(), entries.cend(), [&device](const PortMapEntry &entry) {
        return entry.devicePath == device.stableId || entry.devicePath == device.systemPath ||
               (!entry.resolvedPath.isEmpty() && entry.resolvedPath == device.systemPath);
    });
}

// An on-board port /dev/ttySn keeps n + 1, the number Windows gives it; 0 for anything else.
int naturalNumber(const SerialDevice &device)
{
    static const QRegularExpression onBoard(QStringLiteral("^/dev/ttyS(\\d+)$"));
    const QRegularExpressionMatch match = onBoard.match(device.systemPath);
    if (!match.hasMatch())
        return 0;
    // For example, ttyS3 gives 4, while ttyS4 gives 5, which is past LastPortNumber, so it returns
    // 0 and the device waits for a free number.
    const int number = match.captured(1).toInt() + 1;
    return number <= LastPortNumber ? number : 0;
}

// ttyUSB2 before ttyUSB10, whatever the locale's collation supports.
bool naturallyBefore(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            const QString numberA = a.mid(i, endA - i);
            const QString numberB = b.mid(j, endB - j);
            // Digit runs compare by length first, then as text, so "2" comes before "10", though
            // "02" comes after "9".
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            i = endA;
            j = endB;
        } else {
            if (a.at(i) != b.at(j))
                return a.at(i) < b.at(j);
            ++i;
            ++j;
        }
    }
    // When one string is a prefix of the other, the shorter one comes first. Equal strings return
    // false, as a strict ordering requires.
    return a.size() - i < b.size() - j;
}

} // namespace

QMap<int, QString> portEntriesToAdd(const QMap<int, PortMapEntry> &entries,
                                    const QList<SerialDevice> &present)
{
    QList<SerialDevice> waiting;
    for (const SerialDevice &device : present) {
        if (!device.systemPath.isEmpty() && !alreadyNumbered(device, entries))
            waiting.append(device);
    }
    // The same devices get the same numbers whatever order the system lists them in.
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const SerialDevice &a, const SerialDevice &b) {
                         return naturallyBefore(a.systemPath, b.systemPath);
                     });

    QMap<int, QString> added;
    const auto isFree = [&](int number) {
        return !entries.contains(number) && !added.contains(number);
    };
    // Devices placed here are erased, so the second pass does not number them again.
    for (auto it = waiting.begin(); it != waiting.end();) {
        const int number = naturalNumber(*it);
        if (number != 0 && isFree(number)) {
            added.insert(number, it->stableId.isEmpty() ? it->systemPath : it->stableId);
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (const SerialDevice &device : waiting) {
        // Each insert into added marks its number as taken. With entry 1 already present, ttyUSB0
        // gets 2 and ttyUSB1 gets 3.
        int number = FirstPortNumber;
        while (number <= LastPortNumber && !isFree(number))
            ++number;
        if (number > LastPortNumber)
            break;
        added.insert(number, device.stableId.isEmpty() ? device.systemPath : device.stableId);
    }
    return added;
}
