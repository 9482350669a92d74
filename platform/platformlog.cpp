/*
 * Defines lcPlatform; messages below warning stay off unless logging rules enable them.
 */
#include "platformlog.h"

Q_LOGGING_CATEGORY(lcPlatform, "k7.platform", QtWarningMsg)
