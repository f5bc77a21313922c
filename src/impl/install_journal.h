// The install journal: which step of which component an install began and
// finished, kept as JSON in the value "InstallJournal" under the product key
// in HKLM. It is begun before the install stage changes the machine and
// cleared once the whole install is done, the front end's shortcuts and
// store start included. While it exists the product does not count as
// installed (ProductSettings::IsInstalled), so the run after an interrupted
// one (kill, power cut) redoes the install; every step is safe to run again:
// packages verified by digest are kept, extraction starts from a clean
// folder, setup programs write over their own files, registry values and
// links are rewritten. A failed install removes the product key and the
// journal with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace impl::journal {

// What an unfinished install left (the journal's JSON text); nullopt when
// the last install finished or none was begun.
std::optional<std::string> Read();
// A fresh journal for this install; logs what an earlier run left unfinished.
void Begin();
void Started(std::string_view step, std::string_view component = {});
void Finished(std::string_view step, std::string_view component = {});
// The install is complete: the journal goes.
void Clear();
// After the front end has run: Clear when this run's install completed
// (the driver reached "complete" without an error), shortcuts and store
// start included.
void ClearIfCompleted();

}  // namespace impl::journal
