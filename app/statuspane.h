// The main window's status bar: one pane, and the frame-rate text it shows.
#pragma once

#include <string>

class QLabel;
class QStatusBar;

// Adds the one pane, stretched over the whole bar, showing `text`; the bar
// has no size grip.
QLabel* AddStatusPane(QStatusBar* bar, const std::u16string& text);

// The pane's text for a rate: while recording "Capture", else the language
// file's "StatusBar" format of section "MainMenu", filled in with the rate;
// the program's default title when that format is empty.
std::u16string StatusPaneText(bool recording, double framesPerSecond);
