/*
 * Compares two images by decoding each into its parameters and listing those that differ, then by
 * comparing every byte address. The JSON and the Italian lines are built in the same pass. Whether
 * the images are equal depends on the bytes alone, so two images can have the same parameters and
 * still differ; then "Parametri uguali." comes before the list of addresses.
 */
#include "imagediff.h"

#include "configimage.h"
#include "imagefile.h"
#include "operatormessages.h"

#include <QJsonArray>

namespace {

ParameterValues valuesOf(const QByteArray &memory)
{
    // Converts the raw bytes to a configuration image, then decodes it into numeric parameter
    // values.
    return decodeParameterValues(configImageFromBytes(memory));
}

QString tonesText(bool high)
{
    return high ? QStringLiteral("Toni Alti") : QStringLiteral("Toni Bassi");
}

} // namespace

ImageDiff diffImages(const QByteArray &a, const QByteArray &b)
{
    ImageDiff diff;
    const ParameterValues left = valuesOf(a);
    const ParameterValues right = valuesOf(b);
    QJsonArray parameters;
    // Adds a JSON entry and a line only when the two sides differ. The unit goes right after each
    // number; for example, alarms of 10 and 15 give "…: A 10 s, B 15 s".
    const auto number = [&](const char *key, ParameterField field, int inA, int inB,
                            const QString &unit) {
        if (inA == inB)
            return;
        parameters.append(QJsonObject{{QStringLiteral("field"), QLatin1String(key)},
                                      {QStringLiteral("a"), inA},
                                      {QStringLiteral("b"), inB}});
        diff.lines.append(QStringLiteral("%1: A %2%4, B %3%4")
                              .arg(parameterName(field))
                              .arg(inA)
                              .arg(inB)
                              .arg(unit));
    };
    number("alarmSeconds", ParameterField::TempoAllarme, left.tempoAllarme, right.tempoAllarme,
           QStringLiteral(" s"));
    number("firstStrip", ParameterField::PrimoStrip, left.primoStrip, right.primoStrip, {});
    number("lastStrip", ParameterField::UltimoStrip, left.ultimoStrip, right.ultimoStrip, {});
    // Tones show as "high" or "low" in JSON and as Toni Alti or Toni Bassi in the lines.
    if (left.toniAlti != right.toniAlti) {
        const auto name = [](bool high) {
            return high ? QStringLiteral("high") : QStringLiteral("low");
        };
        parameters.append(QJsonObject{{QStringLiteral("field"), QStringLiteral("tones")},
                                      {QStringLiteral("a"), name(left.toniAlti)},
                                      {QStringLiteral("b"), name(right.toniAlti)}});
        diff.lines.append(QStringLiteral("Toni: A %1, B %2")
                              .arg(tonesText(left.toniAlti), tonesText(right.toniAlti)));
    }

    // compareImages reads every address up to ReceiverMemorySize in both images, so each must have
    // at least that many bytes.
    const QList<ByteDifference> bytes = compareImages(a, b);
    QJsonArray differences;
    for (const ByteDifference &difference : bytes)
        differences.append(QJsonObject{{QStringLiteral("address"), difference.address},
                                       {QStringLiteral("a"), difference.expected},
                                       {QStringLiteral("b"), difference.actual}});
    diff.equal = bytes.isEmpty();
    diff.json = {{QStringLiteral("equal"), diff.equal},
                 {QStringLiteral("parameters"), parameters},
                 {QStringLiteral("differences"), differences}};
    // Equal bytes replace whatever lines were gathered with a single sentence.
    if (diff.equal) {
        diff.lines = {QStringLiteral("I due file sono uguali.")};
        return diff;
    }
    if (parameters.isEmpty())
        diff.lines.append(QStringLiteral("Parametri uguali."));
    // A phrase counting the addresses, then one indented line per address in address order.
    diff.lines.append(differentAddresses(bytes.size()) + QLatin1Char(':'));
    for (const ByteDifference &difference : bytes)
        diff.lines.append(QStringLiteral("  indirizzo %1: A %2, B %3")
                              .arg(difference.address)
                              .arg(difference.expected)
                              .arg(difference.actual));
    return diff;
}
