/*
 * A timed wait on the shared stop event paces each reporter's loop and also ends it, and the
 * callbacks run on the reporter's own thread.
 */
#include "devar/reporters.h"

#include <chrono>

namespace devar {

// The thread shares ownership of the manager but holds options as a plain pointer, so options must
// outlive the handler.
ProgressHandler::ProgressHandler(DownloadOptions* options, std::shared_ptr<SliceManager> manager)
    : thread_([options, manager] {
        while (!options->stop_event.WaitFor(std::chrono::milliseconds(500))) {
          options->progress_callback(manager->file_size(), manager->TotalDownloaded());
        }
      }) {}

ProgressHandler::~ProgressHandler() {
  if (thread_.joinable()) thread_.join();
}

SpeedHandler::SpeedHandler(DownloadOptions* options, std::shared_ptr<SliceManager> manager, int64_t start_bytes)
    : thread_([options, manager, start_bytes] {
        int64_t last = start_bytes;
        while (!options->stop_event.WaitFor(std::chrono::milliseconds(1000))) {
          const int64_t now = manager->TotalDownloaded();
          // A sum that went down (a slice started over) is not a speed.
          if (now >= last) {
            options->speed_callback(now - last);
            // Moves only with a report: after 1500, a drop to 1200 leaves it at 1500, so a later
            // total of 1700 reports 200, not 500.
            last = now;
          }
        }
      }) {}

SpeedHandler::~SpeedHandler() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace devar
