/*
 * Checks how the error record behaves, first on one thread and then under concurrent use. The
 * first test follows one RunState through several RecordError calls and a ClearError to show which
 * fields survive. The second lets one writer alternate between two fixed failures while two
 * readers check that each copy is consistent. Both use local instances instead of ThisRun(), so no
 * state carries over between tests.
 */
#include "global_config/run_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace global_config {
namespace {

TEST(RunState, RecordSetsOnlyTheGivenFieldsAndClearResetsTheCodes) {
  RunState run;
  // Plants values in detail_code_1 and error_message_2, which the next call leaves out; they must
  // still be there afterwards.
  run.RecordError(kErrorNone, {.detail_1 = 11, .message_2 = "kept"});
  run.RecordError(kErrorPackageDigest, {.detail_0 = 1, .message = "https://cdn/x.7z", .message_1 = "abc"});
  ErrorRecord e = run.error();
  EXPECT_EQ(e.error_code, 7);
  EXPECT_EQ(run.error_code(), 7);
  EXPECT_EQ(e.detail_code_0, 1);
  EXPECT_EQ(e.detail_code_1, 11);
  EXPECT_EQ(e.error_message, "https://cdn/x.7z");
  EXPECT_EQ(e.error_message_1, "abc");
  EXPECT_EQ(e.error_message_2, "kept");

  run.RecordError(kErrorAnotherInstaller);
  EXPECT_EQ(run.error_code(), 101);
  // Recorded without details, so the 1 from the previous error remains beside the new code.
  EXPECT_EQ(run.error().detail_code_0, 1);

  // Sets the two detail codes not used so far, so that ClearError has all four to reset.
  run.RecordError(kErrorAnotherInstaller, {.detail_2 = 2, .detail_3 = 3});
  run.ClearError();
  e = run.error();
  EXPECT_EQ(e.error_code, kErrorNone);
  EXPECT_EQ(e.detail_code_0 + e.detail_code_1 + e.detail_code_2 + e.detail_code_3, 0);
  EXPECT_EQ(e.error_message, "https://cdn/x.7z") << "messages are not codes";
}

// The driver records while a front end, the reports and a cancelling
// caller read: every copy a reader takes is one whole failure, never the
// code of one with the details of another (and ThreadSanitizer sees no race).
TEST(RunState, ReadersSeeWholeErrorsWhileTheDriverWrites) {
  RunState run;
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    for (int i = 1; i <= 2000; ++i) {
      // Even rounds record the digest failure with detail 1, odd rounds the extract failure with
      // detail 5. A mixed copy would show up as a pair that was never written.
      const bool digest = i % 2 == 0;
      run.RecordError(digest ? kErrorPackageDigest : kErrorExtract,
                      {.detail_0 = digest ? 1 : 5, .message = digest ? "digest" : "extract"});
      run.set_current_component(digest ? "engine" : "store");
      run.set_ui_card_state(i % 4);
      run.set_install_duration(i);
    }
    run.set_install_cancelled(true);
    // Set last, so the readers keep running for as long as the driver writes.
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const ErrorRecord e = run.error();
        // A copy taken before the first write carries neither code and is passed over.
        if (e.error_code == kErrorPackageDigest) {
          EXPECT_EQ(e.detail_code_0, 1);
          EXPECT_EQ(e.error_message, "digest");
        } else if (e.error_code == kErrorExtract) {
          EXPECT_EQ(e.detail_code_0, 5);
          EXPECT_EQ(e.error_message, "extract");
        }
        const std::string component = run.current_component();
        // The name is written under a separate lock from the error, so it is checked only against
        // the possible names, not against the error just read.
        EXPECT_TRUE(component.empty() || component == "engine" || component == "store");
        EXPECT_LT(run.ui_card_state(), 4);
        EXPECT_GE(run.install_duration(), 0);
      }
    });
  }
  // The threads use run and stop by reference, so all of them must be joined before those go out
  // of scope.
  driver.join();
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(run.install_cancelled());
  // The last round is 2000, an even number, so the digest failure is the final one.
  EXPECT_EQ(run.error_code(), kErrorPackageDigest);
}

}  // namespace
}  // namespace global_config
