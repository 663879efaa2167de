// The device tree: one block of settings per tracker, built from its
// SensorObject through the table of tree_rows.h, which also maps the
// object's focus positions to the block's rows.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QSpinBox>
#include <QTreeWidget>
#include <QWheelEvent>
#include <tuple>

#include "main_window.h"
#include "main_window_form.h"
#include "sensor_object.h"
#include "tree_rows.h"

namespace {

using TrackerConfig::RowKind;
using TrackerConfig::TreeRow;

// The tree's value boxes take the mouse wheel only once the user has
// clicked or tabbed into them: a wheel turned to scroll the tree otherwise
// changed the frequency or divider under the pointer, and Start sent it.
template <typename Box>
class FocusedWheelBox : public Box {
  public:
    FocusedWheelBox() { this->setFocusPolicy(Qt::StrongFocus); }

  protected:
    void wheelEvent(QWheelEvent* event) override {
        if (this->hasFocus())
            Box::wheelEvent(event);
        else
            event->ignore();  // goes on to the tree, which scrolls
    }
};

QString translated(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

// The value box of a row, connected to the object before it shows the
// stored value, so showing it writes the same value back.
QWidget* makeRowWidget(const TreeRow& row, SensorObject* sensor) {
    switch (row.kind) {
        case RowKind::Check: {
            auto* box = new QCheckBox();
            QObject::connect(box, &QCheckBox::stateChanged, sensor, row.setChecked);
            box->setChecked((sensor->*row.checked)());
            return box;
        }
        case RowKind::MagDiv: {
            auto* magDiv = new FocusedWheelBox<QComboBox>();
            magDiv->addItems({"32", "64", "128", "256", "512", "1024", "2048", "4096"});
            QObject::connect(magDiv, qOverload<int>(&QComboBox::activated), sensor,
                             &SensorObject::setMagDiv);
            magDiv->setCurrentIndex(sensor->getMagDiv());
            return magDiv;
        }
        case RowKind::Frequency: {
            auto* freq = new FocusedWheelBox<QSpinBox>();
            freq->setRange(10, 2047);
            QObject::connect(freq, qOverload<int>(&QSpinBox::valueChanged), sensor,
                             &SensorObject::setFreq);
            freq->setValue(sensor->getFreq());
            return freq;
        }
        case RowKind::FilterProfile: {
            // The host filter's profile, used from the next start on.
            auto* profile = new FocusedWheelBox<QComboBox>();
            profile->addItems({translated("Standard"), translated("Robust")});
            QObject::connect(profile, qOverload<int>(&QComboBox::activated), sensor,
                             &SensorObject::setFilterProfile);
            profile->setCurrentIndex(sensor->getFilterProfile());
            return profile;
        }
    }
    return nullptr;
}

// The item of a row in a tracker's block.
QTreeWidgetItem* rowItem(QTreeWidgetItem* top, const TreeRow& row) {
    QTreeWidgetItem* parent = row.inSensorConfig ? top->child(MainWindow::RowSensorConfig) : top;
    return parent ? parent->child(row.row) : nullptr;
}

}  // namespace

void MainWindow::addSensorBlock(SensorObject* sensor) {
    QTreeWidget* tree = ui->DeviceTreeWidget;
    auto* top = new QTreeWidgetItem(tree, QStringList(QString::fromStdString(sensor->getId())));
    auto* config = new QTreeWidgetItem(top, QStringList(tr("Sensor config")));
    for (const TreeRow& row : TrackerConfig::treeRows()) {
        auto* item = new QTreeWidgetItem(row.inSensorConfig ? config : top,
                                         QStringList(translated(row.text)));
        QWidget* widget = makeRowWidget(row, sensor);
        tree->setItemWidget(item, 1, widget);
        if (row.readOnly) widget->setEnabled(false);
    }
    // The tracker stores this flag itself when a stream stops, and Save
    // Configuration stores it too.
    top->child(RowJitterReduction)
        ->setToolTip(0, tr("Stored on the tracker by Save Configuration and when a stream stops"));
}

bool MainWindow::SentState::operator==(const SentState& o) const {
    auto fields = [](const SentState& s) {
        const GuiCommon::TrackerSettings& t = s.settings;
        return std::make_tuple(t.magX, t.magY, t.magZ, t.accX, t.accY, t.accZ, t.gyrX, t.gyrY,
                               t.gyrZ, t.temp, t.nav, t.magDiv, t.freq, t.ascii, t.autostart, t.raw,
                               s.jitterReduction);
    };
    return fields(*this) == fields(o);
}

MainWindow::SentState MainWindow::sentState(const SensorObject& sensor) {
    return {sensor.settings(), sensor.isEnabledJitterReduction()};
}

// Space on a row with a check box ticks or unticks it, so the tree's
// settings can be changed from the keyboard alone.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    QTreeWidget* tree = ui->DeviceTreeWidget;
    if (watched == tree && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        if (QTreeWidgetItem* item = tree->currentItem())
            if (auto* box = qobject_cast<QCheckBox*>(tree->itemWidget(item, 1))) {
                if (box->isEnabled()) box->toggle();
                return true;
            }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::disconnectSensorBlock(QTreeWidgetItem* top, SensorObject* sensor) {
    QTreeWidget* tree = ui->DeviceTreeWidget;
    for (int i = 0; i < top->childCount(); ++i) {
        QTreeWidgetItem* row = top->child(i);
        if (QWidget* w = tree->itemWidget(row, 1)) w->disconnect(sensor);
        for (int j = 0; j < row->childCount(); ++j)
            if (QWidget* w = tree->itemWidget(row->child(j), 1)) w->disconnect(sensor);
    }
    sensor->disconnect(this);
}

void MainWindow::focusTreeItem(std::string id, int pos) {
    QTreeWidget* tree = ui->DeviceTreeWidget;
    for (QTreeWidgetItem* item : tree->selectedItems()) item->setSelected(false);
    const QString text = QString::fromStdString(id);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        if (top->text(0) != text) continue;
        const TreeRow* row = TrackerConfig::treeRowAt(pos);
        QTreeWidgetItem* item = row ? rowItem(top, *row) : nullptr;
        if (!item) continue;
        // Boresight also changes without the box (Device menu): show it.
        if (pos == SensorObject::PosBoresight)
            if (const QPointer<SensorObject> sensor = sensorArray.findSensor(id))
                if (auto* box = qobject_cast<QCheckBox*>(tree->itemWidget(item, 1)))
                    box->setChecked(sensor->isEnabledBoresight());
        item->setSelected(true);
    }
}

void MainWindow::setTreeWidgetsDisabled(bool disabled) {
    QTreeWidget* tree = ui->DeviceTreeWidget;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        for (const TreeRow& row : TrackerConfig::treeRows()) {
            if (!row.lockedWhileRunning) continue;
            if (QTreeWidgetItem* item = rowItem(top, row))
                if (QWidget* w = tree->itemWidget(item, 1)) w->setEnabled(!disabled);
        }
    }
}
