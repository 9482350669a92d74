// Colours given as 24-bit blue-green-red values (255 is red, 0xFF0000 is blue).
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// The low byte is red and the high byte is blue, so 0x0000FF gives QColor(255, 0, 0).
inline QColor colorFromBgr(quint32 bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

inline quint32 bgrFromColor(const QColor &color)
{
    // This is the inverse of colorFromBgr; any alpha is dropped.
    return quint32(color.red()) | (quint32(color.green()) << 8) | (quint32(color.blue()) << 16);
}

constexpr quint32 BgrRed = 0x0000FF;
constexpr quint32 BgrGreen = 0x00FF00;
constexpr quint32 BgrBlue = 0xFF0000;
constexpr quint32 BgrBlack = 0x000000;

inline void setForeColor(QWidget *widget, quint32 bgr, QPalette::ColorRole role)
{
    // The palette is copied, changed in that one role and set back, so its other roles keep their
    // colours.
    QPalette palette = widget->palette();
    palette.setColor(role, colorFromBgr(bgr));
    widget->setPalette(palette);
}

inline quint32 foreColor(const QWidget *widget, QPalette::ColorRole role)
{
    return bgrFromColor(widget->palette().color(role));
}
