#include "displaycheck.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

bool displayNamed(const std::function<bool(const char *variable)> &isSet, int argc,
                  const char *const *argv)
{
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM"))
        return true;
    // Qt takes the option with one dash or two, its value as the next argument.
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-platform" || argument == "--platform")
            return true;
    }
    return false;
}

bool desktopSessionAvailable(int argc, const char *const *argv)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#else
    const auto isSet = [](const char *variable) { return !qEnvironmentVariableIsEmpty(variable); };
    if (displayNamed(isSet, argc, argv))
        return true;
    // Qt's own complaint would advise reinstalling the program, which helps nobody here.
    std::fputs("k7programmer: serve una sessione desktop (X11 o Wayland); "
               "DISPLAY e WAYLAND_DISPLAY non sono impostate\n",
               stderr);
    return false;
#endif
}
