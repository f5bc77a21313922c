// What the toolkit does when a window cannot be shown: a plain message box
// that needs nothing from the skin tells the user, and the process ends
// with the line in the log and on stderr.
#pragma once

#include <string>

namespace ui {

// Shows a plain message box (built-in layout, nothing read from the skin)
// with one button and waits until it is closed; nothing without a display.
void ShowSystemMessageBox(const std::string& caption, const std::string& text);
// Writes the line on stderr and in the log, flushes the log and ends the
// process with the exit code.
[[noreturn]] void FatalExit(const std::string& line, int code);

}  // namespace ui
