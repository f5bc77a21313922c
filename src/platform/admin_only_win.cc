// Whether only administrators can change a file, read off the security
// descriptors of the file and of every folder above it: each must be owned
// by Administrators, SYSTEM or TrustedInstaller, and no access-allowed entry
// for anyone else may grant a right that changes it. For the folders above,
// only rights that could replace what lies inside count (delete-child,
// delete, permissions, ownership): adding new files, which Users may do at
// the root of a drive, replaces nothing. A folder still to be made takes
// the inheritable entries of the folder it is made in, so those count too.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/admin_only.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

bool Trusted(PSID sid) {
  static const wchar_t* const kTrusted[] = {
      L"S-1-5-32-544",  // Administrators
      L"S-1-5-18",      // SYSTEM
      L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
  };
  for (const wchar_t* text : kTrusted) {
    PSID known = nullptr;
    if (!ConvertStringSidToSidW(text, &known)) continue;
    const bool same = EqualSid(sid, known);
    LocalFree(known);
    if (same) return true;
  }
  return false;
}

// CREATOR OWNER: in an inheritable entry, whoever makes the folder, here
// the administrator.
bool IsCreatorOwner(PSID sid) {
  PSID creator = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-3-0", &creator)) return false;
  const bool same = EqualSid(sid, creator);
  LocalFree(creator);
  return same;
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = Narrow(text);
  LocalFree(text);
  return out;
}

// How a path on the way is checked: the file itself, a folder above it, or
// the folder in which a missing folder would be made.
enum class Role { kTarget, kAbove, kMakesIn };

// Empty when path passes; else why it does not.
std::string Check(const std::filesystem::path& path, Role role) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                         &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return SystemErrorText(rc);
  std::string why;
  constexpr DWORD kChangesFile = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                                 WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  constexpr DWORD kReplacesInside = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
  const DWORD changing = role == Role::kTarget ? kChangesFile : kReplacesInside;
  if (!owner || !Trusted(owner)) {
    why = "owned by " + (owner ? SidText(owner) : std::string("nobody"));
  } else if (!dacl) {
    why = "no access control list (everyone may change it)";
  } else {
    for (DWORD i = 0; i < dacl->AceCount && why.empty(); ++i) {
      ACE_HEADER* ace = nullptr;
      if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
      if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
      PSID sid = &allowed->SidStart;
      if (!(ace->AceFlags & INHERIT_ONLY_ACE) && (allowed->Mask & changing) && !Trusted(sid)) {
        why = "changeable by " + SidText(sid);
      } else if (role == Role::kMakesIn && (ace->AceFlags & CONTAINER_INHERIT_ACE) &&
                 (allowed->Mask & kChangesFile) && !Trusted(sid) && !IsCreatorOwner(sid)) {
        why = "a folder made here would be changeable by " + SidText(sid);
      }
    }
  }
  LocalFree(sd);
  return why;
}

// The path and every folder above it; first_role is the path's own.
bool CheckUp(const std::filesystem::path& host_path, Role first_role, std::string* why) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(host_path, ec);
  if (ec) {
    *why = PathToUtf8(host_path) + ": " + ec.message();
    return false;
  }
  for (std::filesystem::path p = real;; p = p.parent_path()) {
    if (std::string reason = Check(p, p == real ? first_role : Role::kAbove); !reason.empty()) {
      *why = PathToUtf8(p) + ": " + reason;
      return false;
    }
    if (p == p.parent_path()) return true;
  }
}

}  // namespace

bool OnlyAdministratorsCanChange(const std::filesystem::path& host_path, std::string* why) {
  return CheckUp(host_path, Role::kTarget, why);
}

bool OnlyAdministratorsCanChangeOrMake(const std::filesystem::path& host_path, std::string* why) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::absolute(host_path, ec).lexically_normal();
  std::filesystem::path existing = target;
  while (!std::filesystem::exists(std::filesystem::symlink_status(existing, ec)) && existing.has_relative_path())
    existing = existing.parent_path();
  return CheckUp(existing, existing == target ? Role::kTarget : Role::kMakesIn, why);
}

void KeepNewFilesAdministrators() {}

}  // namespace platform
