// The files a managed deployment follows a run by: the result file
// (--result-file), kept up to date at every stage so that a run that dies
// leaves the last known state, with a crash variant the crash logger puts in
// place; and the progress file (--progress-file). Nothing happens when
// neither option is given.
#pragma once

#include <cstdint>
#include <string>

namespace impl {

// At the start of the run (after start-up): the result file says
// "running", the progress file is opened.
void BeginRunOutputs();
// The driver entered a stage ("start", "download", "install", "complete");
// the result file ("running") and its crash variant are brought up to date.
void StageReached(const std::string& stage);
// At the end of every run: the final result file and the last progress
// lines. initialized is false when start-up ended the run early (another
// installer runs, a newer one took over).
void EndRunOutputs(int32_t exit_code, bool initialized);

}  // namespace impl
