// "Impostazioni postazione": the line lead chooses the image (its values and SHA-256 shown before
// it is approved), the ports and the operator; the caller stores what it returns.
#pragma once

#include "stationplan.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class StationSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit StationSetupDialog(const StationSettings &current, QWidget *parent = nullptr);
    StationSettings settings() const;

private:
    void showImage();
    void updateApproval();

    QLineEdit *m_image = nullptr;
    QLabel *m_imageValues = nullptr;
    QLabel *m_imageDigest = nullptr;
    QList<QCheckBox *> m_ports;
    QLineEdit *m_operator = nullptr;
    QPushButton *m_approve = nullptr;
    QString m_sha256; // of the image shown; empty when it cannot be approved
    bool m_sound = true;
};
