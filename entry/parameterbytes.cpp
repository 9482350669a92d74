/*
 * Checks the three parameter texts against their ranges, then encodes them into the receiver's 64
 * bytes, or names the first field that fails.
 */
#include "parameterbytes.h"

#include "rangerule.h"

std::variant<QByteArray, ParameterField> parameterBytes(const ParameterTexts &texts)
{
    const std::pair<ParameterField, const QString &> checks[] = {
        {ParameterField::PrimoStrip, texts.primoStrip},
        {ParameterField::UltimoStrip, texts.ultimoStrip},
        {ParameterField::TempoAllarme, texts.tempoAllarme},
    };
    for (const auto &[field, text] : checks) {
        // The alarm time is limited to 255 and both strip codes to 4096, so encodeParameters is
        // only reached by texts that are all in range.
        const int limit =
            field == ParameterField::TempoAllarme ? AlarmTimeUpperLimit : StripCodeUpperLimit;
        if (checkRange(text, limit) != RangeVerdict::InRange)
            return field;
    }
    ConfigImage image{};
    if (const auto error = encodeParameters(texts, image))
        return error->field;
    return receiverBytes(image);
}
