// What the platform layer gets wrong without telling the operator (settings kept only for the run,
// a device without locks, output left unsent at close). Silent unless enabled, e.g.
// QT_LOGGING_RULES="k7.platform.debug=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
