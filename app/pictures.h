// The main window's pictures, drawn here so that the program ships no bitmaps.
#pragma once

#include <QIcon>
#include <QPixmap>

enum class ToolbarIcon { Settings, Read, Write, Exit, Archive };

QIcon toolbarIcon(ToolbarIcon icon); // 32 x 32
QPixmap receiverPicture();           // 164 x 82
