// Whether a file can be changed by anyone but an administrator. The elevated
// installer reads, writes, loads and runs only such files and folders: the
// user who elevated it and every other local user are outside the trust
// line, and a file they can change (or swap through a folder they can
// change) between the check and the use is theirs, not the installer's.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// True when the host path exists and it and every folder above it belong to
// the administrator (root) and give no write access to group or others; a
// root-owned folder with the sticky bit (such as /tmp) passes, since others
// cannot rename or replace what root keeps in it. Links are followed, and a
// link on the path as given that sits in a sticky folder must be root's (the
// owner of an entry there may replace it). On false, why names the first
// offending path and the reason.
bool OnlyAdministratorsCanChange(const std::filesystem::path& host_path, std::string* why);

// The same for a folder that may not exist yet: the folder when it exists,
// else the nearest existing folder above it, in which it would be made (the
// folders made below that belong to whoever makes them).
bool OnlyAdministratorsCanChangeOrMake(const std::filesystem::path& host_path, std::string* why);

// Called first thing at start: an elevated process makes no file or folder
// that others can write, whatever file-creation rules it inherited from the
// user who elevated it (a user who runs `umask 0` before elevating would
// otherwise be able to write every folder, program and library the install
// lays out). On Windows a new file takes the access list its folder passes
// on, which the checks above already require to be administrators' alone.
void KeepNewFilesAdministrators();

}  // namespace platform
