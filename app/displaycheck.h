// Before Qt starts: a clear word when the program has no screen to show its windows on.
#pragma once

#include <functional>

// Whether the windows have somewhere to appear: an X11 or Wayland session, or a platform named
// by QT_QPA_PLATFORM or a -platform argument (offscreen, for instance).
bool displayNamed(const std::function<bool(const char *variable)> &isSet, int argc,
                  const char *const *argv);

// Prints one line and answers false when there is no display; true where the window system needs
// no session of its own (Windows, macOS).
bool desktopSessionAvailable(int argc, const char *const *argv);
