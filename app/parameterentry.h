// Key filtering, trimming and range checks of the main window's three parameter boxes.
#pragma once

#include "rangerule.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QKeyEvent;
class QLineEdit;
class QWidget;
struct ProgramState;

class ParameterEntry : public QObject {
    Q_OBJECT
public:
    // Gives window key preview over its text boxes tagged by their "Tag" property, and handles
    // the three boxes' changes and focus-lost checks.
    ParameterEntry(ProgramState &state, QWidget *window, QLineEdit *txtPrimoStrip,
                   QLineEdit *txtUltimoStrip, QLineEdit *txtTempoAllarme,
                   QObject *parent = nullptr);
    ~ParameterEntry() override;

    // Shows a verdict on a box: Empty and OutOfRange take the focus back (OutOfRange also turns
    // the text red), InRange turns it black. The box the focus leaves is not checked.
    void showRangeVerdict(QLineEdit *box, RangeVerdict verdict);

    // Colours every box by the range of the value it holds now (red out of range, black in
    // range) and leaves the focus alone: for values just read from the receiver.
    void colourByRange();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A key the filter turned down, kept until the box's change shows what that key inserted.
    struct RejectedKey {
        QPointer<QLineEdit> box;
        QString textBefore;
        QString typed;
        int cursorBefore = 0;
        int selectionStart = 0;
        int selectionLength = 0;
    };

    void Form_KeyPress(QLineEdit *activeControl, const QKeyEvent &event);
    void txtPrimoStrip_Change();
    void txtUltimoStrip_Change();
    void txtTempoAllarme_Change();
    void txtPrimoStrip_LostFocus();
    void txtUltimoStrip_LostFocus();
    void txtTempoAllarme_LostFocus();

    void removeRejectedKey(QLineEdit *box);
    void checkOnFocusLost(QLineEdit *box, int upperLimit);
    void takeFocusBack(QLineEdit *box);
    void focusChanged(QWidget *old, QWidget *now);
    bool isInWindow(const QWidget *widget) const;

    ProgramState &m_state;
    QPointer<QWidget> m_window;
    QPointer<QLineEdit> m_txtPrimoStrip;
    QPointer<QLineEdit> m_txtUltimoStrip;
    QPointer<QLineEdit> m_txtTempoAllarme;
    std::optional<RejectedKey> m_rejectedKey;
    bool m_takingFocusBack = false;
};
