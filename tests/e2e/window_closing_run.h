// Runs the installer to its end on the test's display. A window it shows is
// ended the way another program ends an install: the control message
// "end" (50002 {"code":3}) sent by velnora-ipc once the first frame is up.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/x_session.h"

namespace test {

struct ClosedRun {
  int exit_code = -1;
  bool window_shown = false;
};

inline ClosedRun RunClosingWindow(std::vector<std::string> args, const std::string& program = "") {
  args.insert(args.begin(), program.empty() ? "VelnoraInstaller.exe" : program);
  setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  BackgroundProgram installer(args);
  unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
  ClosedRun result;
  // The first frame, or the end of a run that shows no window.
  if (installer.WaitForLine("first-frame", 60000)) {
    result.window_shown = true;
    RunProgram({"velnora-ipc", "send", "10008", "50002", "{\"code\":3}", "--global"});
  }
  result.exit_code = installer.Wait(60000).value_or(-1);
  return result;
}

}  // namespace test
