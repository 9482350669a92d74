// Two image files compared without a receiver: the parameters and the bytes that differ.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

struct ImageDiff {
    QJsonObject json;  // "parameters" and "differences", with each side's value as "a" and "b"
    QStringList lines; // the same for people, in Italian
    bool equal = true;
};

ImageDiff diffImages(const QByteArray &a, const QByteArray &b);
