/*
 * Binds the 7-Zip library at run time and supplies the conversions that calls into it need. The
 * constructor loads the module and fills the function table, or throws ArchiveError, so a
 * constructed ArchiveLibrary has its four functions resolved. The helpers below turn text, error
 * codes and file times into the library's forms and back.
 */
#include <cerrno>

#include "common/archive/archive_internal.h"
#include "common/text.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace common {

using namespace sevenzip;

ArchiveLibrary::ArchiveLibrary(const std::filesystem::path& library_file) : api_(std::make_unique<Api>()) {
  if (!api_->module.Load(platform::HostPathText(library_file))) {
    throw ArchiveError(HresultFromWin32(platform::kErrorDllNotFound),
                       "cannot load archive library " + library_file.string() + ": " + api_->module.error_text());
  }
  // The Windows library leaves strings and variants to the system's.
  const auto symbol = [this](const char* name) {
    // The module's own export wins; the platform's function is only the fallback.
    void* own = api_->module.Symbol(name);
    return own ? own : platform::AutomationFunction(name);
  };
  api_->create_object = reinterpret_cast<CreateObjectFunc>(api_->module.Symbol("CreateObject"));
  api_->sys_alloc_string = reinterpret_cast<SysAllocStringFunc>(symbol("SysAllocString"));
  api_->sys_free_string = reinterpret_cast<SysFreeStringFunc>(symbol("SysFreeString"));
  api_->variant_clear = reinterpret_cast<VariantClearFunc>(symbol("VariantClear"));
  if (!api_->create_object || !api_->sys_alloc_string || !api_->sys_free_string || !api_->variant_clear) {
    throw ArchiveError(E_NOINTERFACE, "archive library " + library_file.string() + " lacks CreateObject");
  }
}

// Defined here, where Api is a complete type, as unique_ptr needs to delete it.
ArchiveLibrary::~ArchiveLibrary() = default;

void CreateArchive(const ArchiveLibrary& library, const std::vector<std::filesystem::path>& files,
                   const std::filesystem::path& archive, const CompressOptions& options) {
  std::vector<ArchiveInput> inputs;
  inputs.reserve(files.size());
  // Entries are named by file name alone, so folders are dropped and files of the same name from
  // two folders get equal entry names.
  for (const auto& f : files) inputs.push_back({f, f.filename().string()});
  CreateArchive(library, inputs, archive, options);
}

namespace archive_detail {

std::wstring WideFromUtf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
      len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      if (i + len <= s.size()) {
        // The shift leaves the lead byte's payload bits: for E2 82 AC, len is 3, the mask 0x0F,
        // and the loop builds 0x20AC.
        uint32_t v = c & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          unsigned char cc = static_cast<unsigned char>(s[i + k]);
          if ((cc & 0xC0) != 0x80) ok = false;
          v = (v << 6) | (cc & 0x3F);
        }
        if (ok) cp = v;
        else len = 1;
      } else {
        len = 1;
      }
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

std::string Utf8FromWide(const wchar_t* w) {
  std::string out;
  if (!w) return out;
  for (; *w; ++w) {
    uint32_t cp = static_cast<uint32_t>(*w);
    // A UTF-16 surrogate pair kept as two units.
    if (cp >= 0xD800 && cp < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Reading w[1] stays within the string,
      // since it is at worst the terminator.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(w[1]) - 0xDC00);
      ++w;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    common::AppendUtf8(out, cp);
  }
  return out;
}

void Check(HRESULT hr, const char* what) {
  // Only S_OK passes; other success codes such as S_FALSE throw too.
  if (hr == S_OK) return;
  char text[160];
  std::snprintf(text, sizeof(text), "%s failed (0x%08X)", what, static_cast<uint32_t>(hr));
  throw ArchiveError(hr, text);
}

HRESULT LastFileError() {
  // Call this right after the failure, before another call changes errno. Zero still maps to a
  // failure code.
  int err = errno;
  return err ? HresultFromWin32(platform::ErrnoToWinError(err)) : E_FAIL;
}

namespace {
constexpr int64_t kEpochDiff100ns = 116444736000000000LL;  // 1601 to 1970
}

int64_t UnixTimeNs(const FILETIME& ft) {
  int64_t t = static_cast<int64_t>((static_cast<uint64_t>(ft.high) << 32) | ft.low);
  return (t - kEpochDiff100ns) * 100;
}

FILETIME FileTimeFromUnixNs(int64_t ns) {
  // Ticks are 100 ns, so the division drops any finer part: 250 ns becomes 2 ticks.
  uint64_t t = static_cast<uint64_t>(ns / 100 + kEpochDiff100ns);
  return FILETIME{static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
}

}  // namespace archive_detail
}  // namespace common
