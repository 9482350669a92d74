/*
 * A dialog that edits the station's settings: the image path with a browse button, one checkbox
 * per numbered port, and the operator. Each change of the path reloads the image through
 * approvedImage, shows its values and computes its SHA-256. The approve button is enabled only
 * when there is a digest and at least one checked port. settings() reads everything back from the
 * widgets. The sound switch has no widget and passes through unchanged from the settings given.
 */
#include "stationsetupdialog.h"

#include "imagefile.h"
#include "portnumbering.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

StationSetupDialog::StationSetupDialog(const StationSettings &current, QWidget *parent)
    : QDialog(parent)
    , m_sound(current.sound)
{
    setObjectName(QStringLiteral("stationSetup"));
    setWindowTitle(QStringLiteral("Impostazioni postazione"));
    auto *form = new QFormLayout;

    auto *imageCaption = new QLabel(QStringLiteral("Immagine da approvare"), this);
    m_image = new QLineEdit(current.imageFile, this);
    m_image->setObjectName(QStringLiteral("imageFile"));
    m_image->setAccessibleName(imageCaption->text());
    imageCaption->setBuddy(m_image);
    auto *browse = new QPushButton(QStringLiteral("Sfoglia..."), this);
    browse->setObjectName(QStringLiteral("browse"));
    auto *imageRow = new QHBoxLayout;
    imageRow->addWidget(m_image, 1);
    imageRow->addWidget(browse);
    form->addRow(imageCaption, imageRow);
    m_imageValues = new QLabel(this);
    m_imageValues->setObjectName(QStringLiteral("imageValues"));
    m_imageValues->setWordWrap(true);
    form->addRow(QStringLiteral("Valori"), m_imageValues);
    m_imageDigest = new QLabel(this);
    m_imageDigest->setObjectName(QStringLiteral("imageDigest"));
    m_imageDigest->setWordWrap(true);
    m_imageDigest->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("SHA-256"), m_imageDigest);

    auto *ports = new QVBoxLayout;
    // Checkbox i stands for port FirstPortNumber + i, which settings() relies on. A port starts
    // checked when the current settings list its number as decimal text.
    for (int number = FirstPortNumber; number <= LastPortNumber; ++number) {
        auto *port = new QCheckBox(describePort(number), this);
        port->setObjectName(QStringLiteral("port%1").arg(number));
        port->setChecked(current.ports.contains(QString::number(number)));
        ports->addWidget(port);
        m_ports.append(port);
        // Each toggle re-evaluates whether the approve button is enabled.
        connect(port, &QCheckBox::toggled, this, &StationSetupDialog::updateApproval);
    }
    form->addRow(QStringLiteral("Porte"), ports);

    auto *operatorCaption = new QLabel(QStringLiteral("Operatore"), this);
    m_operator = new QLineEdit(current.operatorName, this);
    m_operator->setObjectName(QStringLiteral("operatorName"));
    m_operator->setAccessibleName(operatorCaption->text());
    operatorCaption->setBuddy(m_operator);
    form->addRow(operatorCaption, m_operator);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_approve = buttons->addButton(QStringLiteral("Approva e avvia"), QDialogButtonBox::AcceptRole);
    m_approve->setObjectName(QStringLiteral("approve"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the field got its initial text, so the constructor calls showImage itself
    // below. Each keystroke reloads the image.
    connect(m_image, &QLineEdit::textChanged, this, &StationSetupDialog::showImage);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, QStringLiteral("Immagine"), m_image->text());
        // A cancelled file dialog returns an empty path, and the field keeps its text.
        if (!path.isEmpty())
            m_image->setText(path);
    });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Fills the labels and the approve button's state for the initial image.
    showImage();
}

void StationSetupDialog::showImage()
{
    // Cleared first, so every path below that fails leaves approval disabled.
    m_sha256.clear();
    const QString path = m_image->text().trimmed();
    if (path.isEmpty()) {
        m_imageValues->setText(QStringLiteral("Nessuna immagine scelta."));
        m_imageDigest->clear();
    } else {
        // No approved digest is given here. A QString result is the refusal text, shown in place
        // of the values.
        const auto image = approvedImage(path, QString());
        if (const auto *error = std::get_if<QString>(&image)) {
            m_imageValues->setText(*error);
            m_imageDigest->clear();
        } else {
            const QByteArray bytes = std::get<QByteArray>(image);
            m_imageValues->setText(imageLines(bytes).join(QStringLiteral("; ")));
            // The digest of exactly the bytes whose values are shown, and what settings() stores
            // as approved.
            m_sha256 = imageHash(bytes);
            m_imageDigest->setText(m_sha256);
        }
    }
    updateApproval();
}

void StationSetupDialog::updateApproval()
{
    m_approve->setEnabled(!settings().ports.isEmpty() && !m_sha256.isEmpty());
}

StationSettings StationSetupDialog::settings() const
{
    StationSettings chosen;
    // Trimmed as in showImage, so the path stored is the one that was digested.
    chosen.imageFile = m_image->text().trimmed();
    chosen.sha256 = m_sha256;
    for (int i = 0; i < m_ports.size(); ++i)
        if (m_ports[i]->isChecked())
            chosen.ports.append(QString::number(FirstPortNumber + i));
    chosen.operatorName = m_operator->text().trimmed();
    chosen.sound = m_sound;
    return chosen;
}
