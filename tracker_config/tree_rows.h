// The device tree's rows and the settings behind them, in one table: the
// tree is built from it, an edit's focus position finds its row in it, and
// it says which rows are locked while a tracker streams.
#pragma once

#include <vector>

#include "sensor_object.h"

namespace TrackerConfig {

enum class RowKind { Check, MagDiv, Frequency, FilterProfile };

struct TreeRow {
    // The focus code SensorObject sends when this setting changes.
    SensorObject::Position position;
    // Under "Sensor config" (the channels) or in the tracker's block itself.
    bool inSensorConfig;
    // Index among the children of its parent item.
    int row;
    const char* text;  // untranslated, in the "MainWindow" context
    RowKind kind;
    // Check rows: the value shown and the slot a change goes to.
    bool (SensorObject::*checked)() const;
    void (SensorObject::*setChecked)(int);
    // Disabled while a tracker streams: the setting is sent at Start.
    bool lockedWhileRunning;
    // Never editable (the device decides).
    bool readOnly;
};

// Every row, in the tree's order.
const std::vector<TreeRow>& treeRows();
// The row of a focus position; null for a code of no row.
const TreeRow* treeRowAt(int position);

}  // namespace TrackerConfig
