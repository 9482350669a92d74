// The production station on screen: the approved image, one tile per port, the counts, the serial
// box that keeps the keyboard focus for a barcode scanner. It only shows what its presenter holds.
#pragma once

#include "stationplan.h"
#include "stationpresenter.h"

#include <QSet>
#include <QTimer>
#include <QWidget>

#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class StationSound;

class StationWindow : public QWidget {
    Q_OBJECT
public:
    StationWindow(StationPresenter &presenter, const StationPlan &plan, StationSound &sound,
                  QWidget *parent = nullptr);
    // The shared record: lines of the journal not yet in the database, and why they cannot go.
    void showRecordBacklog(qint64 lines);
    void showRecordProblem(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Tile {
        QGroupBox *box = nullptr;
        QLabel *state = nullptr;
        QProgressBar *progress = nullptr;
        QLabel *unit = nullptr;
        QLabel *verdict = nullptr;
        std::optional<TileState::Verdict> shownVerdict; // the colours and font now on screen
    };
    struct CountLabels {
        QLabel *programmed = nullptr;
        QLabel *failed = nullptr;
        QLabel *retests = nullptr;
        QLabel *yield = nullptr;
    };

    QWidget *imagePanel(const StationPlan &plan);
    QGroupBox *countsBox(const QString &title, const QString &prefix, CountLabels &labels);
    QWidget *serialPanel();
    void connectPresenter();
    void showTile(int lane);
    void showProgress(int lane);
    void progressMoved(int lane);
    void showCounts();
    void showQueue();
    void onSerialEntered();
    void toggleSound();

    StationPresenter &m_presenter;
    StationSound &m_sound;
    QList<Tile> m_tiles;
    CountLabels m_run;
    CountLabels m_today;
    QLabel *m_left = nullptr;
    QLineEdit *m_serial = nullptr;
    QLabel *m_serialRefusal = nullptr;
    QListWidget *m_queue = nullptr;
    QLabel *m_soundState = nullptr;
    QLabel *m_closing = nullptr;
    QLabel *m_records = nullptr;
    bool m_closeRequested = false;
    QTimer m_progressRefresh;
    QSet<int> m_progressMoved; // lanes whose bar waits for the next refresh
};

// A label a screen reader says as "caption: text".
void setReadableText(QLabel *label, const QString &caption, const QString &text);
// The same, with the caption on screen too.
void setCaptionedText(QLabel *label, const QString &caption, const QString &text);
