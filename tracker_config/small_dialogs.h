// What the main window does with its small windows: the About dialog, the
// additional ports dialog and the FAQ text.
#pragma once

#include <QDialog>
#include <QString>

#include "about_form.h"
#include "additional_ports_form.h"

namespace TrackerConfig {

inline const char* const kVersion = "2.0.2";

// Shows the version and runs the About dialog modally.
void showAbout(QDialog& dialog, Ui::AboutDialog& form);

// Runs the additional ports dialog modally. Cancel empties the port list;
// OK keeps it for the next rescan. Returns the dialog's result.
int runAdditionalPorts(QDialog& dialog, Ui::AdditionalComPortsToScanDialog& form);

// The data folder of an installation: share/quorvane beside the program's
// bin folder, wherever the installation was put.
QString installedDataDir();

// The text of "FAQ.txt" in the working directory or one of its four
// parents, the nearest winning, else in dataDir; "Missing FAQ File" when
// there is none.
QString faqText(const QString& dataDir = installedDataDir());

// Shows faqText() in a modal message box without parent or title: its first
// line as the box's text, the rest in a scrollable pane ("faqText") that
// keeps the box within the screen.
void showFaq();

// Room the box needs around the pane: the heading, the OK button, margins
// and the window's frame.
inline constexpr int kFaqFrameHeight = 170;
inline constexpr int kFaqMinimumTextHeight = 120;
// The pane's height for a screen whose available height is availableHeight
// and a text textHeight pixels high.
int faqTextHeight(int availableHeight, int textHeight);

}  // namespace TrackerConfig
