// The exchange's trace: every byte in and out with its time, and what was dropped or failed.
// Silent unless enabled, e.g. QT_LOGGING_RULES="k7.exchange.debug=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcExchange)
