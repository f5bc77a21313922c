// The installer's self-update: asks the downloader-policy service whether a
// newer installer must run instead of this one, downloads it into the
// user's temporary folder and starts it with the self-update switched off.
// Start-up calls the three in order; all block on the calling thread. A
// downloaded installer runs only when it carries a valid signature by the
// product's signing key (self_update_signature.h); otherwise it is deleted.
#pragma once

#include <string>

namespace tool {

// True when the service answered "SUCCESS" with need_update 1; keeps the
// answer's download URL for Update.
bool IsNeedSelfUpdate();
// Downloads the URL into "velnora_installer_<0..9999>.exe" in the user's
// temporary folder (an older file of that name is removed first); true
// when one of the two transports succeeded. What a failed transfer wrote
// (an error page, part of a file) is removed: a failed update leaves
// nothing at that name.
bool Update();
// Checks the downloaded installer's signature, then starts it with only
// --disable-self-update "1", without waiting. A file without a valid
// signature is deleted, logged and not started. True when it was started.
bool RunNewInstaller();

// The process-wide texts the three share (for tests and logs).
std::string SelfUpdateDownloadUrl();
std::string SelfUpdateInstallerPath();  // Windows path

// The public key new installers must be signed for: the PEM text of the
// SelfUpdatePublicKeyFile setting's file when it is set (empty when that
// file cannot be read: nothing verifies then), else the built-in key.
std::string SelfUpdatePublicKey();

}  // namespace tool
