/*
 * Passes clipboard text to the installed backend, or to a file under the prefix where the backend
 * lacks that function.
 */
#include "platform/clipboard.h"

#include <filesystem>
#include <mutex>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace platform {
namespace {

std::mutex g_mutex;
ClipboardBackend g_backend;

// Returns a copy so that the callbacks run without g_mutex held; a backend calling
// SetClipboardBackend would otherwise deadlock.
ClipboardBackend Backend() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_backend;
}

std::filesystem::path ClipboardFile() { return PrefixDir() / "clipboard.txt"; }

}  // namespace

void SetClipboardBackend(const ClipboardBackend& backend) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_backend = backend;
}

long SetClipboardText(std::string_view text) {
  const ClipboardBackend backend = Backend();
  if (backend.set_text) return backend.set_text(text);
  // Readers see the old or the new text, never a mix.
  return ReplaceFileContent(ClipboardFile(), text.data(), text.size());
}

std::string GetClipboardText() {
  const ClipboardBackend backend = Backend();
  if (backend.get_text) return backend.get_text();
  // When the read gives no value, the clipboard counts as empty.
  return ReadWholeFile(ClipboardFile()).value_or(std::string());
}

}  // namespace platform
