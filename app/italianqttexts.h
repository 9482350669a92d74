// Italian for the texts Qt's own widgets show (file dialog, buttons, edit menus): Debian ships
// no Qt translation with the libraries, and the operator reads Italian everywhere.
#pragma once

#include <QTranslator>

class ItalianQtTexts : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};
