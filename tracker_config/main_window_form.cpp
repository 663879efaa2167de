/*
 * Builds the main window's actions, widgets, menus and status bar in code, then sets their texts.
 * setupUi creates the actions first. It then builds the central widget: a horizontal layout split
 * 2:3 between a left column and a right column that stays empty here. The left column holds the
 * device tree, the Start/Rescan/Save buttons and the yaw/pitch/roll labels. Menus and the status
 * bar come last, and setupUi ends by calling retranslateUi. retranslateUi dereferences the member
 * pointers, so it needs setupUi to have run first. Every widget, layout and action is created with
 * a parent, so Qt deletes it with the window.
 */
#include "main_window_form.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>

#include "resources.h"

namespace Ui {

namespace {

// Draws the tree's branch lines and its plus/minus expanders from resource images. The selectors
// choose an image by whether a row has siblings or children, whether it adjoins the item, and
// whether it is open or closed.
const char* const kTreeStyle =
    "QTreeView::branch { background: palette(base); }\n"
    "QTreeView::branch:has-siblings:!adjoins-item {"
    " border-image: url(:/images/icons/vline.png) 0; }\n"
    "QTreeView::branch:has-siblings:adjoins-item {"
    " border-image: url(:/images/icons/branch-more.png) 0; }\n"
    "QTreeView::branch:!has-children:!has-siblings:adjoins-item {"
    " border-image: url(:/images/icons/branch-end.png) 0; }\n"
    "QTreeView::branch:has-children:!has-siblings:closed,\n"
    "QTreeView::branch:closed:has-children:has-siblings {"
    " border-image: none; image: url(:/images/icons/plus.png); }\n"
    "QTreeView::branch:open:has-children:!has-siblings,\n"
    "QTreeView::branch:open:has-children:has-siblings {"
    " border-image: none; image: url(:/images/icons/minus.png); }\n";

// The action is parented to the window, which owns it. The object name lets code look the action
// up by name.
QAction* newAction(QMainWindow* window, const char* name) {
    auto* action = new QAction(window);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// A boxed caption no wider than 50 pixels, the same width as the value labels it stacks with.
QLabel* nameLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setMaximumWidth(50);
    label->setFrameShape(QFrame::Box);
    return label;
}

QLabel* valueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // At its largest size for good: a label of fixed size changes its text
    // (100 times a second while streaming) without laying out its column again.
    label->setFixedSize(50, 20);
    // Centred, so values of different lengths stay lined up under their caption.
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

void MainWindow::setupUi(QMainWindow* window) {
    // Comes before any widget or icon reads a ":/" path.
    TrackerConfig::ensureResources();
    window->setObjectName(QStringLiteral("MainWindow"));
    // The size the window opens with is also its smallest; a larger window
    // gives the room to the charts and the 3D view.
    window->resize(900, 603);
    window->setMinimumSize(900, 603);
    window->setWindowIcon(QIcon(QStringLiteral(":/images/quorvane/fenlark_logo_32x32.png")));

    actionStart = newAction(window, "actionStart");
    // Starts disabled, like StartPushButton; nothing in this file enables either of them.
    actionStart->setEnabled(false);
    // Enabled while a tracker streams.
    actionRecord = newAction(window, "actionRecord");
    actionRecord->setEnabled(false);
    actionAddTrackersByPort = newAction(window, "actionAddTrackersByPort");
    actionRescan = newAction(window, "actionRescan");
    actionCalibrationParameters = newAction(window, "actionCalibrationParameters");
    actionCalibrationParameters->setEnabled(false);
    actionQuit = newAction(window, "actionQuit");
    actionEnableTextures = newAction(window, "actionEnableTextures");
    // Checkable and on from the start, so the Configuration menu shows it ticked.
    actionEnableTextures->setCheckable(true);
    actionEnableTextures->setChecked(true);
    actionHeading = newAction(window, "actionHeading");
    actionObject = newAction(window, "actionObject");
    actionAlignment = newAction(window, "actionAlignment");
    actionAbout = newAction(window, "actionAbout");
    actionAbout->setIcon(QIcon(QStringLiteral(":/images/quorvane/fenlark_logo_16x16.png")));
    actionAbout->setIconVisibleInMenu(true);
    actionFAQ = newAction(window, "actionFAQ");

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    centralWidget->setMinimumSize(860, 560);
    horizontalLayoutWidget = new QWidget(centralWidget);
    horizontalLayoutWidget->setObjectName(QStringLiteral("horizontalLayoutWidget"));
    // Only the starting geometry: 890 is the 900-pixel window less the layout's 10-pixel right
    // margin. After the first resize, centralLayout sets this widget's size.
    horizontalLayoutWidget->setGeometry(QRect(0, 0, 890, 550));
    // Follows the window's size, 10 pixels short on the right and bottom as
    // at the opening size.
    auto* centralLayout = new QVBoxLayout(centralWidget);
    centralLayout->setContentsMargins(0, 0, 10, 10);
    centralLayout->addWidget(horizontalLayoutWidget);
    horizontalLayout = new QHBoxLayout(horizontalLayoutWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    verticalLayoutLeft = new QVBoxLayout();
    verticalLayoutLeft->setObjectName(QStringLiteral("verticalLayoutLeft"));
    DeviceTreeWidget = new QTreeWidget(horizontalLayoutWidget);
    DeviceTreeWidget->setObjectName(QStringLiteral("DeviceTreeWidget"));
    // The two columns take the "Devices" and "Values" headers set in retranslateUi. Editing starts
    // on a double click, a click on an already selected item, or the platform's edit key.
    DeviceTreeWidget->setColumnCount(2);
    DeviceTreeWidget->setMinimumSize(400, 250);
    DeviceTreeWidget->setEditTriggers(QAbstractItemView::DoubleClicked |
                                      QAbstractItemView::SelectedClicked |
                                      QAbstractItemView::EditKeyPressed);
    // The first column opens 250 pixels wide, and the last one stretches to fill what remains.
    DeviceTreeWidget->header()->setDefaultSectionSize(250);
    DeviceTreeWidget->header()->setMinimumSectionSize(20);
    DeviceTreeWidget->header()->setStretchLastSection(true);
    DeviceTreeWidget->setStyleSheet(QString::fromLatin1(kTreeStyle));
    // Stretch 1 here and for the label row below means extra height is shared between the tree and
    // that row.
    verticalLayoutLeft->addWidget(DeviceTreeWidget, 1);

    horizontalLayoutForButtons = new QHBoxLayout();
    horizontalLayoutForButtons->setObjectName(QStringLiteral("horizontalLayoutForButtons"));
    StartPushButton = new QPushButton(horizontalLayoutWidget);
    StartPushButton->setObjectName(QStringLiteral("StartPushButton"));
    StartPushButton->setEnabled(false);
    RescanPushButton = new QPushButton(horizontalLayoutWidget);
    RescanPushButton->setObjectName(QStringLiteral("RescanPushButton"));
    SaveConfigurationPushButton = new QPushButton(horizontalLayoutWidget);
    SaveConfigurationPushButton->setObjectName(QStringLiteral("SaveConfigurationPushButton"));
    SaveConfigurationPushButton->setEnabled(false);
    horizontalLayoutForButtons->addWidget(StartPushButton);
    horizontalLayoutForButtons->addWidget(RescanPushButton);
    horizontalLayoutForButtons->addWidget(SaveConfigurationPushButton);
    verticalLayoutLeft->addLayout(horizontalLayoutForButtons);

    horizontalLayoutOpenGL = new QHBoxLayout();
    horizontalLayoutOpenGL->setObjectName(QStringLiteral("horizontalLayoutOpenGL"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Expanding spacers above and below keep the six labels vertically centred in their column.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    label_3 = nameLabel(horizontalLayoutWidget, "label_3");
    labelYawParameter = valueLabel(horizontalLayoutWidget, "labelYawParameter");
    label_2 = nameLabel(horizontalLayoutWidget, "label_2");
    labelPitchParameter = valueLabel(horizontalLayoutWidget, "labelPitchParameter");
    label = nameLabel(horizontalLayoutWidget, "label");
    labelRollParameter = valueLabel(horizontalLayoutWidget, "labelRollParameter");
    // Added in caption/value pairs: Yaw, its value, Pitch, its value, Roll, its value.
    for (QLabel* l :
         {label_3, labelYawParameter, label_2, labelPitchParameter, label, labelRollParameter})
        verticalLayout->addWidget(l);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayoutOpenGL->addLayout(verticalLayout);
    verticalLayoutLeft->addLayout(horizontalLayoutOpenGL, 1);
    // Stretch 2 here against 3 for the right column shares extra width about 2:3. For example, 500
    // spare pixels go roughly 200 to the left and 300 to the right.
    horizontalLayout->addLayout(verticalLayoutLeft, 2);

    verticalLayoutRight = new QVBoxLayout();
    verticalLayoutRight->setObjectName(QStringLiteral("verticalLayoutRight"));
    // Left empty by this form; setupUi puts nothing into it.
    horizontalLayout->addLayout(verticalLayoutRight, 3);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuDevice = new QMenu(menuBar);
    menuDevice->setObjectName(QStringLiteral("menuDevice"));
    menuConfiguration = new QMenu(menuBar);
    menuConfiguration->setObjectName(QStringLiteral("menuConfiguration"));
    // A child of menuConfiguration, inserted there as a submenu below "View Textures".
    menuBoresight = new QMenu(menuConfiguration);
    menuBoresight->setObjectName(QStringLiteral("menuBoresight"));
    menu = new QMenu(menuBar);
    menu->setObjectName(QStringLiteral("menu"));
    window->setMenuBar(menuBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);

    // The order of these calls is the left-to-right order of the menus.
    menuBar->addAction(menuDevice->menuAction());
    menuBar->addAction(menuConfiguration->menuAction());
    menuBar->addAction(menu->menuAction());
    menuDevice->addAction(actionStart);
    menuDevice->addAction(actionRecord);
    menuDevice->addSeparator();
    menuDevice->addAction(actionAddTrackersByPort);
    menuDevice->addAction(actionRescan);
    menuDevice->addSeparator();
    menuDevice->addAction(actionCalibrationParameters);
    menuDevice->addSeparator();
    menuDevice->addAction(actionQuit);
    menuConfiguration->addAction(actionEnableTextures);
    menuConfiguration->addAction(menuBoresight->menuAction());
    menuBoresight->addAction(actionHeading);
    menuBoresight->addAction(actionObject);
    menuBoresight->addAction(actionAlignment);
    menu->addAction(actionAbout);
    menu->addAction(actionFAQ);

    // Texts are kept out of setupUi, so calling retranslateUi again later relabels everything
    // setupUi built.
    retranslateUi(window);
}

void MainWindow::retranslateUi(QMainWindow* window) {
    // Every string is looked up under the "MainWindow" context, so its translations must be filed
    // under that context.
    auto tr = [](const char* text) { return QCoreApplication::translate("MainWindow", text); };
    window->setWindowTitle(tr("Quorvane - Fenlark"));
    actionStart->setText(tr("Start"));
    // Shortcuts are set beside their texts: F5 starts, Ctrl+R rescans, and Quit takes the
    // platform's standard key.
    actionStart->setShortcut(QKeySequence(Qt::Key_F5));
    actionRecord->setText(tr("Record..."));
    actionAddTrackersByPort->setText(tr("Additional COM-ports to scan"));
    actionRescan->setText(tr("Rescan"));
    actionRescan->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    actionCalibrationParameters->setText(tr("Calibration Parameters"));
    actionQuit->setText(tr("Quit"));
    actionQuit->setShortcut(QKeySequence::Quit);
    actionEnableTextures->setText(tr("View Textures"));
    actionHeading->setText(tr("Heading"));
    actionObject->setText(tr("Object"));
    actionAlignment->setText(tr("Alignment"));
    actionAbout->setText(tr("About"));
    actionFAQ->setText(tr("FAQ"));
    // Column 0 is the device name and column 1 its value, matching the two columns set in setupUi.
    DeviceTreeWidget->headerItem()->setText(0, tr("Devices"));
    DeviceTreeWidget->headerItem()->setText(1, tr("Values"));
    StartPushButton->setText(tr("Start"));
    RescanPushButton->setText(tr("Rescan"));
    SaveConfigurationPushButton->setText(tr("Save Configuration"));
    label_3->setText(tr("Yaw"));
    // A number, not a word, so it is not passed through translation; the same holds for the other
    // two value labels.
    labelYawParameter->setText(QStringLiteral("0.0"));
    label_2->setText(tr("Pitch"));
    labelPitchParameter->setText(QStringLiteral("0.0"));
    label->setText(tr("Roll"));
    labelRollParameter->setText(QStringLiteral("0.0"));
    // Alt+D and Alt+C open them; the menus read "Device" and "Configuration".
    menuDevice->setTitle(tr("&Device"));
    menuConfiguration->setTitle(tr("&Configuration"));
    menuBoresight->setTitle(tr("Boresight"));
    // The last menu holds About and FAQ.
    menu->setTitle(tr("?"));
}

}  // namespace Ui
