/*
 * Builds the row table once, through two helpers. channel makes a check row under "Sensor config",
 * whose child index follows from its position. block makes a row in the tracker's own block, with
 * an index given by hand. treeRows hands out the same static vector on every call. treeRowAt
 * searches that vector, so the pointers it returns stay valid for the program's life.
 */
#include "tree_rows.h"

#include <QtGlobal>

namespace TrackerConfig {

namespace {

using S = SensorObject;

TreeRow channel(S::Position p, const char* text, bool (S::*get)() const, void (S::*set)(int),
                bool readOnly = false) {
    // The child index is the position's offset from PosMagX, so PosMagX is row 0. A read-only
    // channel is the only kind never locked, since it can't be edited at all. The braces follow
    // TreeRow's field order.
    return {p, true, p - S::PosMagX, text, RowKind::Check, get, set, !readOnly, readOnly};
}

TreeRow block(S::Position p, int row, const char* text, RowKind kind, bool locked,
              bool (S::*get)() const = nullptr, void (S::*set)(int) = nullptr) {
    // Block rows are never read-only. Only Check rows pass get and set; the MagDiv, Frequency and
    // FilterProfile rows keep both null.
    return {p, false, row, text, kind, get, set, locked, false};
}

std::vector<TreeRow> makeRows() {
    // QT_TRANSLATE_NOOP only marks each text for the translation tools; the string stored stays
    // untranslated.
    return {
        channel(S::PosMagX, QT_TRANSLATE_NOOP("MainWindow", "Magnetometer X"), &S::isEnabledMagX,
                &S::enableMagX),
        channel(S::PosMagY, QT_TRANSLATE_NOOP("MainWindow", "Magnetometer Y"), &S::isEnabledMagY,
                &S::enableMagY),
        channel(S::PosMagZ, QT_TRANSLATE_NOOP("MainWindow", "Magnetometer Z"), &S::isEnabledMagZ,
                &S::enableMagZ),
        channel(S::PosAccX, QT_TRANSLATE_NOOP("MainWindow", "Acceleration X"), &S::isEnabledAccX,
                &S::enableAccX),
        channel(S::PosAccY, QT_TRANSLATE_NOOP("MainWindow", "Acceleration Y"), &S::isEnabledAccY,
                &S::enableAccY),
        channel(S::PosAccZ, QT_TRANSLATE_NOOP("MainWindow", "Acceleration Z"), &S::isEnabledAccZ,
                &S::enableAccZ),
        channel(S::PosGyrX, QT_TRANSLATE_NOOP("MainWindow", "Gyroscope X"), &S::isEnabledGyrX,
                &S::enableGyrX),
        channel(S::PosGyrY, QT_TRANSLATE_NOOP("MainWindow", "Gyroscope Y"), &S::isEnabledGyrY,
                &S::enableGyrY),
        channel(S::PosGyrZ, QT_TRANSLATE_NOOP("MainWindow", "Gyroscope Z"), &S::isEnabledGyrZ,
                &S::enableGyrZ),
        channel(S::PosTemp, QT_TRANSLATE_NOOP("MainWindow", "Temperature"), &S::isEnabledTemp,
                &S::enableTemp),
        channel(S::PosNav, QT_TRANSLATE_NOOP("MainWindow", "Navigation"), &S::isEnabledNav,
                &S::enableNav, true),
        // Block row 0 is "Sensor config", the channels' parent.
        block(S::PosMagDiv, 1, QT_TRANSLATE_NOOP("MainWindow", "Magnetic div"), RowKind::MagDiv,
              true),
        block(S::PosFreq, 2, QT_TRANSLATE_NOOP("MainWindow", "Frequency"), RowKind::Frequency,
              true),
        block(S::PosAscii, 3, QT_TRANSLATE_NOOP("MainWindow", "ASCII output"), RowKind::Check, true,
              &S::isEnabledAscii, &S::enableAscii),
        block(S::PosAutostart, 4, QT_TRANSLATE_NOOP("MainWindow", "AutoStart"), RowKind::Check,
              true, &S::isEnabledAutostart, &S::enableAutostart),
        block(S::PosRaw, 5, QT_TRANSLATE_NOOP("MainWindow", "RAW mode"), RowKind::Check, true,
              &S::isEnabledRaw, &S::enableRaw),
        // Toggled while streaming: the worker applies it at once.
        block(S::PosBoresight, 6, QT_TRANSLATE_NOOP("MainWindow", "Enable boresight"),
              RowKind::Check, false, &S::isEnabledBoresight, &S::enableBoresight),
        block(S::PosJitterReduction, 7, QT_TRANSLATE_NOOP("MainWindow", "Jitter reduction"),
              RowKind::Check, true, &S::isEnabledJitterReduction, &S::enableJitterReduction),
        block(S::PosFilterProfile, 8, QT_TRANSLATE_NOOP("MainWindow", "Filter profile"),
              RowKind::FilterProfile, true),
    };
}

}  // namespace

const std::vector<TreeRow>& treeRows() {
    // Built on the first call. The vector never changes afterwards, so addresses of its rows stay
    // valid.
    static const std::vector<TreeRow> rows = makeRows();
    return rows;
}

const TreeRow* treeRowAt(int position) {
    // A linear search over the nineteen rows; if two rows shared a position, the first would win.
    for (const TreeRow& r : treeRows())
        if (r.position == position) return &r;
    return nullptr;
}

}  // namespace TrackerConfig
