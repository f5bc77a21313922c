// Validates a result file against the schema in the repository
// (docs/result-file.schema.json, through tests/e2e/validate_json.py); the
// test program defines VELNORA_SOURCE_DIR.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"

namespace test {

// "" when the file is valid; else the validator's messages.
inline std::string SchemaErrors(const std::filesystem::path& file) {
  const std::filesystem::path source = VELNORA_SOURCE_DIR;
  const ProgramResult r = RunProgram({"/usr/bin/python3", "-I", (source / "tests/e2e/validate_json.py").string(),
                                      (source / "docs/result-file.schema.json").string(), file.string()});
  return r.exit_code == 0 ? std::string() : r.err + r.out + " (exit " + std::to_string(r.exit_code) + ")";
}

}  // namespace test
