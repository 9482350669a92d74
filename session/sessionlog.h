// The session's trace: ports opened and refused, copies kept or not, refusals and losses that the
// front-ends may not show. Silent unless enabled, e.g. QT_LOGGING_RULES="k7.session.debug=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSession)
