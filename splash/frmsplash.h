// The window shown while the program starts: logo, product, version and maker.
#pragma once

#include <QDialog>

class QFrame;
class QTimer;

class FrmSplash : public QDialog {
    Q_OBJECT
public:
    explicit FrmSplash(QWidget *parent = nullptr);

    static constexpr int ClockIntervalMs = 10000;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void tmrClock_Timer();

    QFrame *m_frame1 = nullptr;
    QTimer *m_tmrClock = nullptr;
};

QString versionLine(int major, int minor, int revision);
