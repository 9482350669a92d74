// The program's icon and desktop identity, the same the menu entry shows.
#pragma once

#include <QIcon>

// Matches the installed desktop entry, so desktops pair the window with its menu entry.
inline constexpr char DesktopFileId[] = "it.corvalta.k7programmer";

QIcon programIcon();
