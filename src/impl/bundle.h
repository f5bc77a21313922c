// Offline bundles, for machines without internet: a folder holding the
// update service's answer ("answer.json", the component list in the form
// the component-list cache keeps), the packages ("<name>.7z") and a
// manifest ("manifest.json": the answer's SHA-256, and each package's name,
// file, size, MD5 and SHA-256). --make-bundle downloads into the folder and
// writes the answer and the manifest; --bundle installs from it, each
// package copied into the download folder and checked on the way against
// the manifest and the answer's MD5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/client_update_info.h"

namespace impl::bundle {

inline constexpr char kAnswerFile[] = "answer.json";
inline constexpr char kManifestFile[] = "manifest.json";
inline constexpr int kManifestVersion = 1;

// What went wrong with a bundle file: the file (Windows path), whether it
// exists, and the MD5 it had when it could be read.
struct Fault {
  std::string file;
  bool exists = false;
  std::string md5;
};

// Writes answer.json and manifest.json into folder (a Windows path) for
// the packages already there. False (logged) when a package cannot be read
// or a file cannot be written.
bool WriteBundle(const std::string& folder, const data::ClientUpdateInfo& answer,
                 const std::vector<data::Component>& packages);

// The bundle's answer, checked against the manifest. Nothing (fault set)
// when either file is missing, unreadable or changed.
std::optional<data::ClientUpdateInfo> ReadAnswer(const std::string& folder, Fault* fault);

// Copies the component's package out of the bundle to target (a Windows
// path), computing its digests as it goes. True when the copy has the
// manifest's size and SHA-256 and the answer's MD5; otherwise the copy is
// removed and fault says why.
bool CopyPackage(const std::string& folder, const data::Component& component, const std::string& target,
                 Fault* fault);

// An elevated run takes a bundle only from a folder no other user can
// change (its contents are extracted and run as root). True otherwise;
// why says what is wrong.
bool BundleIsAdministrators(const std::string& folder, std::string* why);

}  // namespace impl::bundle
