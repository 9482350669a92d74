/*
 * Declares the maker's logo pixmap used on the start-up window.
 */
#pragma once

#include <QPixmap>

QPixmap makerLogo(); // 350 x 310
