/*
 * Builds the calibration dialog's widgets in code and sets their texts. setupUi creates a tab
 * widget with magnetometer, acceleration and gyroscope tabs; each tab holds one horizontal row in
 * which read-only rich-text pieces and fixed-size tables alternate to spell out a formula. Under
 * the magnetometer row it adds the run button, a hidden run area (progress bar, status text,
 * missing-directions label) and a report label, then a bottom row with a note and a close button.
 * The helpers append each new widget to the row's layout, so the order of calls is the
 * left-to-right order of the formula. retranslateUi fills in every text and needs setupUi to have
 * created the widgets first.
 */
#include "calibration_form.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QIcon>
#include <QVBoxLayout>

#include "resources.h"

namespace {

// Translation context, so translated strings are looked up under the dialog's class name.
const char* const kContext = "CalibrationParameterDialog";
// Shared white background for the tab widget, the formula pieces and the tables.
const QString kWhite = QStringLiteral("background-color: rgb(255, 255, 255);");

// A free function, because this namespace is not a QObject with its own tr; it routes through
// QCoreApplication::translate with kContext.
QString tr(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

// A piece of a formula: frameless rich text, 12 pt (parentheses 72 pt),
// appended to its formula row.
QTextEdit* piece(QWidget* row, const char* name, int width) {
    // The row must already have a layout, which formulaRow creates, because the widget is added to
    // row->layout() below.
    auto* edit = new QTextEdit(row);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFrameShape(QFrame::NoFrame);
    edit->setReadOnly(true);
    edit->setStyleSheet(kWhite);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only the width is fixed; the height follows the row.
    edit->setFixedWidth(width);
    row->layout()->addWidget(edit);
    return edit;
}

// A matrix of a formula, appended to its formula row.
QTableWidget* table(QWidget* row, const char* name, int rows, int columns) {
    // Cells are 90 x 30 px and the table is fixed to exactly fit them plus 2 px, e.g. 3 x 3 gives
    // 272 x 92 and 3 x 1 gives 92 x 92.
    auto* t = new QTableWidget(rows, columns, row);
    t->setObjectName(QString::fromLatin1(name));
    t->setStyleSheet(kWhite);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->horizontalHeader()->setVisible(false);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setDefaultSectionSize(90);
    t->verticalHeader()->setDefaultSectionSize(30);
    t->setFixedSize(columns * 90 + 2, rows * 30 + 2);
    // No edit triggers, so a cell can't be edited; the bottom label tells the user the tables only
    // show values.
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    row->layout()->addWidget(t);
    return t;
}

// Normal formula text: 12 pt, pushed down by a 40 px top margin inside its piece.
QString text12(const QString& body) {
    return QStringLiteral("<p style=\"margin-top:40px; font-size:12pt;\">") + body +
           QStringLiteral("</p>");
}

// A single bracket glyph at 72 pt, used around the vector part of each formula.
QString parenthesis(const char* which) {
    return QStringLiteral("<p style=\"font-size:72pt; margin:0;\">") + QString::fromLatin1(which) +
           QStringLiteral("</p>");
}

// A row for one formula; its pieces and matrices append themselves.
QWidget* formulaRow(QWidget* tab, const char* widgetName, const char* layoutName,
                    QHBoxLayout** layout) {
    // Returns the row widget and hands its layout back through the out-parameter, so the caller
    // can store both in Ui members. Zero margins and 2 px spacing keep the pieces tight.
    auto* row = new QWidget(tab);
    row->setObjectName(QString::fromLatin1(widgetName));
    *layout = new QHBoxLayout(row);
    (*layout)->setObjectName(QString::fromLatin1(layoutName));
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(2);
    return row;
}

}  // namespace

namespace Ui {

// Called once per dialog; every Ui member below is assigned here, and retranslateUi runs at the
// end.
void CalibrationParameterDialog::setupUi(QDialog* dialog) {
    // Runs before the window icon is loaded from a ":/" resource path.
    TrackerConfig::ensureResources();
    dialog->setObjectName(QStringLiteral("CalibrationParameterDialog"));
    dialog->setWindowIcon(QIcon(QStringLiteral(":/images/quorvane/fenlark_logo_32x32.png")));
    // 1200 x 300 to start with and at least; a user with room may enlarge it.
    dialog->setMinimumSize(1200, 300);
    dialog->resize(1200, 300);
    auto* outer = new QVBoxLayout(dialog);

    // Tab widget that fills the dialog's outer column, above the bottom row.
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setStyleSheet(kWhite);
    outer->addWidget(tabWidget);

    // Magnetometer
    tabMagnetometer = new QWidget();
    // Tab pages are created without a parent; addTab gives the tab widget ownership of each one.
    tabMagnetometer->setObjectName(QStringLiteral("tabMagnetometer"));
    auto* magColumn = new QVBoxLayout(tabMagnetometer);
    horizontalLayoutWidget = formulaRow(tabMagnetometer, "horizontalLayoutWidget",
                                        "horizontalLayout", &horizontalLayout);
    // row is reused for each tab's formula row.
    QWidget* row = horizontalLayoutWidget;
    // Pieces in formula order: "H_calib =", M_R, "* diag", M_k, "*", "(", the 4096/divider * H
    // term, M_b, ")".
    textEdit = piece(row, "textEdit", 110);
    tableWidgetMatrixM_R = table(row, "tableWidgetMatrixM_R", 3, 3);
    textEdit_22 = piece(row, "textEdit_22", 70);
    tableWidgetMatrixM_k = table(row, "tableWidgetMatrixM_k", 3, 1);
    textEdit_21 = piece(row, "textEdit_21", 30);
    textEdit_10 = piece(row, "textEdit_10", 50);
    textEdit_3 = piece(row, "textEdit_3", 130);
    tableWidgetMatrixM_b = table(row, "tableWidgetMatrixM_b", 3, 1);
    textEdit_4 = piece(row, "textEdit_4", 50);
    // The stretch pushes the coverage view to the right end of the row, where it is aligned to the
    // top.
    horizontalLayout->addStretch();
    coverageView = new CoverageView(row);
    coverageView->setObjectName(QStringLiteral("coverageView"));
    horizontalLayout->addWidget(coverageView, 0, Qt::AlignTop);
    magColumn->addWidget(row);

    // Run row: the button, then the run area and the report label, which share the remaining width
    // equally (stretch 1 each).
    auto* runRow = new QHBoxLayout();
    calibrateMagnetometersPushButton = new QPushButton(tabMagnetometer);
    calibrateMagnetometersPushButton->setObjectName(
        QStringLiteral("calibrateMagnetometersPushButton"));
    runRow->addWidget(calibrateMagnetometersPushButton, 0, Qt::AlignTop);
    widgetRunCalibration = new QWidget(tabMagnetometer);
    widgetRunCalibration->setObjectName(QStringLiteral("widgetRunCalibration"));
    auto* runColumn = new QVBoxLayout(widgetRunCalibration);
    runColumn->setContentsMargins(0, 0, 0, 0);
    progressBar = new QProgressBar(widgetRunCalibration);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    textEditRunCalibration = new QTextEdit(widgetRunCalibration);
    textEditRunCalibration->setObjectName(QStringLiteral("textEditRunCalibration"));
    textEditRunCalibration->setReadOnly(true);
    textEditRunCalibration->setFrameShape(QFrame::NoFrame);
    // Fixed at 40 px, enough for the two-line instruction set in retranslateUi.
    textEditRunCalibration->setFixedHeight(40);
    labelMissingDirections = new QLabel(widgetRunCalibration);
    labelMissingDirections->setObjectName(QStringLiteral("labelMissingDirections"));
    runColumn->addWidget(progressBar);
    runColumn->addWidget(textEditRunCalibration);
    runColumn->addWidget(labelMissingDirections);
    runRow->addWidget(widgetRunCalibration, 1);
    labelCalibrationReport = new QLabel(tabMagnetometer);
    labelCalibrationReport->setObjectName(QStringLiteral("labelCalibrationReport"));
    labelCalibrationReport->setWordWrap(true);
    // Plain text, so the report lines are shown literally and not read as markup.
    labelCalibrationReport->setTextFormat(Qt::PlainText);
    labelCalibrationReport->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelCalibrationReport->setMinimumWidth(420);
    runRow->addWidget(labelCalibrationReport, 1);
    magColumn->addLayout(runRow);
    // The run area starts hidden; nothing in this file shows it again.
    widgetRunCalibration->hide();
    // The tab title is set empty here and filled in by retranslateUi.
    tabWidget->addTab(tabMagnetometer, QString());

    // Acceleration
    tabAcceleration = new QWidget();
    tabAcceleration->setObjectName(QStringLiteral("tabAcceleration"));
    auto* accColumn = new QVBoxLayout(tabAcceleration);
    horizontalLayoutWidget_2 = formulaRow(tabAcceleration, "horizontalLayoutWidget_2",
                                          "horizontalLayout_2", &horizontalLayout_2);
    row = horizontalLayoutWidget_2;
    // Acceleration formula: "a_calib =", A_R, "* diag", A_k, "*", "(", "a -", A_b, ")".
    textEdit_5 = piece(row, "textEdit_5", 110);
    tableWidgetMatrixA_R = table(row, "tableWidgetMatrixA_R", 3, 3);
    textEdit_23 = piece(row, "textEdit_23", 70);
    tableWidgetMatrixA_k = table(row, "tableWidgetMatrixA_k", 3, 1);
    textEdit_20 = piece(row, "textEdit_20", 30);
    textEdit_18 = piece(row, "textEdit_18", 50);
    textEdit_8 = piece(row, "textEdit_8", 60);
    tableWidgetMatrixA_b = table(row, "tableWidgetMatrixA_b", 3, 1);
    textEdit_19 = piece(row, "textEdit_19", 50);
    horizontalLayout_2->addStretch();
    accColumn->addWidget(row);
    accColumn->addStretch();
    tabWidget->addTab(tabAcceleration, QString());

    // Gyroscope
    tabGyroscope = new QWidget();
    tabGyroscope->setObjectName(QStringLiteral("tabGyroscope"));
    auto* gyrColumn = new QVBoxLayout(tabGyroscope);
    horizontalLayoutWidget_3 = formulaRow(tabGyroscope, "horizontalLayoutWidget_3",
                                          "horizontalLayout_3", &horizontalLayout_3);
    row = horizontalLayoutWidget_3;
    // Gyroscope formula: "omega_calib =", G_R, "* diag", G_k, "*", "(", "omega -", G_b, "-", G_K,
    // "* a_calib", ")".
    textEdit_2 = piece(row, "textEdit_2", 100);
    tableWidgetMatrixG_R = table(row, "tableWidgetMatrixG_R", 3, 3);
    textEdit_11 = piece(row, "textEdit_11", 70);
    tableWidgetMatrixG_k = table(row, "tableWidgetMatrixG_k", 3, 1);
    textEdit_15 = piece(row, "textEdit_15", 30);
    textEdit_12 = piece(row, "textEdit_12", 50);
    textEdit_16 = piece(row, "textEdit_16", 70);
    tableWidgetMatrixG_b = table(row, "tableWidgetMatrixG_b", 3, 1);
    textEdit_13 = piece(row, "textEdit_13", 30);
    tableWidgetMatrixG_K = table(row, "tableWidgetMatrixG_K", 3, 3);
    textEdit_14 = piece(row, "textEdit_14", 70);
    textEdit_17 = piece(row, "textEdit_17", 50);
    // The gyroscope row holds two 3 x 3 tables: narrower columns.
    for (QTableWidget* t : {tableWidgetMatrixG_R, tableWidgetMatrixG_K}) {
        // Overrides the 90 px columns set in table(): each 3 x 3 table becomes 242 px wide instead
        // of 272. Only the width changes; the height stays 92.
        t->horizontalHeader()->setDefaultSectionSize(80);
        t->setFixedWidth(3 * 80 + 2);
    }
    horizontalLayout_3->addStretch();
    gyrColumn->addWidget(row);
    gyrColumn->addStretch();
    tabWidget->addTab(tabGyroscope, QString());

    auto* bottomRow = new QHBoxLayout();
    labelReadOnly = new QLabel(dialog);
    labelReadOnly->setObjectName(QStringLiteral("labelReadOnly"));
    // The note takes all spare width (stretch 1), which keeps the close button at the right edge.
    bottomRow->addWidget(labelReadOnly, 1);
    pushButton = new QPushButton(dialog);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    bottomRow->addWidget(pushButton, 0, Qt::AlignRight);
    outer->addLayout(bottomRow);

    // Must come after every widget above exists, because retranslateUi writes to all of them.
    retranslateUi(dialog);
    // The magnetometer tab, the first one added, is shown first.
    tabWidget->setCurrentIndex(0);
    // Connected to pressed rather than clicked, so the dialog closes as soon as the button goes
    // down.
    QObject::connect(pushButton, &QPushButton::pressed, dialog, &QDialog::close);
}

// Only the window title, tab titles, button texts, the run instruction and the read-only note go
// through tr; the formula pieces are fixed HTML.
void CalibrationParameterDialog::retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(tr("Calibration Parameters"));
    tabWidget->setTabText(tabWidget->indexOf(tabMagnetometer), tr("Magnetometer"));
    tabWidget->setTabText(tabWidget->indexOf(tabAcceleration), tr("Acceleration"));
    tabWidget->setTabText(tabWidget->indexOf(tabGyroscope), tr("Gyroscope"));

    textEdit->setHtml(text12(QStringLiteral("H<sub>calib </sub>=")));
    textEdit_22->setHtml(text12(QStringLiteral("* diag")));
    textEdit_21->setHtml(text12(QStringLiteral("*")));
    textEdit_10->setHtml(parenthesis("("));
    // Three lines (4096, a dashed fraction bar with "* H -", then divider), so it uses an 18 px
    // top margin instead of text12's 40 px.
    textEdit_3->setHtml(
        QStringLiteral("<p style=\"margin-top:18px; font-size:12pt;\"> 4096<br>"
                       "--------&nbsp;&nbsp;* H - <br>divider</p>"));
    textEdit_4->setHtml(parenthesis(")"));
    calibrateMagnetometersPushButton->setText(tr("Run Calibration"));
    // Text shown in the run area when it appears.
    textEditRunCalibration->setPlainText(
        tr("Starting to collect data for magnetometer calibration ...\n"
           "Slowly rotate the sensor in all directions to acquire data ..."));

    textEdit_5->setHtml(text12(QStringLiteral("a<sub>calib </sub>=")));
    textEdit_23->setHtml(text12(QStringLiteral("* diag")));
    textEdit_20->setHtml(text12(QStringLiteral("*")));
    textEdit_18->setHtml(parenthesis("("));
    textEdit_8->setHtml(text12(QStringLiteral("a -")));
    textEdit_19->setHtml(parenthesis(")"));

    textEdit_2->setHtml(text12(QStringLiteral("omega<sub>calib </sub>=")));
    textEdit_11->setHtml(text12(QStringLiteral("* diag")));
    textEdit_15->setHtml(text12(QStringLiteral("*")));
    textEdit_12->setHtml(parenthesis("("));
    textEdit_16->setHtml(text12(QStringLiteral("omega -")));
    textEdit_13->setHtml(text12(QStringLiteral("-")));
    textEdit_14->setHtml(text12(QStringLiteral("* a<sub>calib</sub>")));
    textEdit_17->setHtml(parenthesis(")"));

    pushButton->setText(tr("Close"));
    labelReadOnly->setText(
        tr("The tables show the tracker's parameters and cannot be edited; Run Calibration "
           "replaces the magnetometer's."));
}

}  // namespace Ui
