/*
 * Builds the dialog for extra ports by hand. setupUi gives the window a fixed 400 x 150 size. A
 * child widget of fixed geometry holds a vertical layout with a wrapped label, a line edit named
 * portList and a centred Ok/Cancel box. The box's accepted and rejected signals close the dialog
 * through accept and reject, so exec returns Accepted or Rejected. retranslateUi sets the title
 * and an example port list that suits the platform. It dereferences label, so it must run after
 * setupUi has created it.
 */
#include "additional_ports_form.h"

#include <QCoreApplication>

namespace Ui {

void AdditionalComPortsToScanDialog::setupUi(QDialog* dialog) {
    dialog->setObjectName(QStringLiteral("AdditionalComPortsToScanDialog"));
    dialog->resize(400, 150);
    // The maximum equals the starting size, so the dialog cannot grow past the fixed geometry of
    // the layout's host widget.
    dialog->setMaximumSize(400, 150);

    verticalLayoutWidget = new QWidget(dialog);
    verticalLayoutWidget->setObjectName(QStringLiteral("verticalLayoutWidget"));
    // The layout lives in a child widget placed at fixed coordinates, not on the dialog, so it
    // does not follow a resize; the size cap above keeps the two matched.
    verticalLayoutWidget->setGeometry(QRect(10, 0, 390, 140));
    verticalLayout = new QVBoxLayout(verticalLayoutWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(10, 10, 10, 10);

    label = new QLabel(verticalLayoutWidget);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    verticalLayout->addWidget(label);

    portList = new QLineEdit(verticalLayoutWidget);
    portList->setObjectName(QStringLiteral("portList"));
    verticalLayout->addWidget(portList);

    buttonBox = new QDialogButtonBox(verticalLayoutWidget);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonBox->setCenterButtons(true);
    verticalLayout->addWidget(buttonBox);

    // Runs only after label exists, because retranslateUi writes into it.
    retranslateUi(dialog);
    // accept and reject end exec with QDialog::Accepted or QDialog::Rejected, which is what
    // callers test against.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void AdditionalComPortsToScanDialog::retranslateUi(QDialog* dialog) {
    const char* context = "AdditionalComPortsToScanDialog";
    dialog->setWindowTitle(QCoreApplication::translate(context, "Additional COM-ports to scan"));
#ifdef Q_OS_WIN
    label->setText(QCoreApplication::translate(
        context,
        "Enter additional sensors by specifying the sensors separated by commas, e.g.: "
        "COM12,COM14,COM16"));
#else
    // Ports here are device paths; a COM name would only be refused.
    label->setText(QCoreApplication::translate(
        context,
        "Enter additional sensors by specifying the sensors separated by commas, e.g.: "
        "/dev/ttyACM1,/dev/ttyUSB0"));
#endif
}

}  // namespace Ui
