// Where the installer's services live, and which extra certificate
// authority it trusts. Every host is a REG_SZ value under the product key
// in HKEY_LOCAL_MACHINE with a built-in default, so the demo and the tests
// can point the installer at a local server. A value may carry the scheme
// and the port ("https://127.0.0.1:8443"); without a scheme https is meant.
//
//   value            default                                 used for
//   ApiHost          https://api.qovira.morvane.com          update service, downloader
//                                                            policy, app detail, feedback
//   ApiTestHost      https://api-test.qovira.morvane.com     the same with api_debug_mode 1
//   LogHost          the ApiHost value                       diagnosis upload
//   LogTestHost      the ApiTestHost value                   the same with api_debug_mode 1
//   TrustedCaFile    (none)                                  extra PEM CA file, a Windows
//                                                            path (Z:\... for host paths)
//   SelfUpdatePublicKeyFile (built-in key)                   PEM Ed25519 public key a newer
//                                                            installer must be signed for
//                                                            (a Windows path)
//
// Time limits of the libcurl requests (the update and store queries, the
// single-connection download, the upload, and every connection of the
// segmented downloader), REG_QWORD values:
//   HttpConnectTimeoutMs   15000    connect limit in milliseconds (1..600000)
//   HttpStallSeconds       30       a transfer that moves no byte for this
//                                   long is cut (1..3600)
// A value outside its range gives the default.
//
// The files named by TrustedCaFile, SelfUpdatePublicKeyFile and
// TelemetryPublicKeyFile are used by an elevated process only when
// administrators alone can change them (OnlyAdministratorsCanChange);
// otherwise the setting counts as unset.
//
// The telemetry collector is reached over plain TCP, so its host is a bare
// name or address and its port a separate REG_QWORD:
//   TelemetryHost          tollex.qovira.morvane.com   collection server
//   TelemetryPort          8081 (REG_QWORD)            its port
//   TelemetryPublicKeyFile (built-in key)              PEM public key the transport key is
//                                                      encrypted with (a Windows path)
//   TelemetryAppKey        VLNR0INSTALLER01            the product's telemetry app key
//   TelemetryFallbackKey   (built-in pair)             "<16-character key> <its 172-character
//                                                      encrypted form>", used when no fresh
//                                                      transport key can be made
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::string_view kDefaultApiHost = "https://api.qovira.morvane.com";
inline constexpr std::string_view kDefaultApiTestHost = "https://api-test.qovira.morvane.com";

// "scheme://host[:port]" without a trailing slash.
std::string ApiProductionBase();
std::string ApiTestBase();
// The test host when api_debug_mode is on, else the production host.
std::string ApiBase();
std::string LogBase();

// Full URLs: base + path (path starts with "/").
std::string ApiUrl(std::string_view path);            // follows api_debug_mode
std::string ApiProductionUrl(std::string_view path);  // production host always
std::string LogUrl(std::string_view path);            // follows api_debug_mode

// The TrustedCaFile value as stored (a Windows path), empty when unset.
std::string TrustedCaFileSetting();
// The same file as a host path for TLS libraries, in UTF-8 (OpenSSL and the
// WinHTTP transport's reader open UTF-8 file names); empty when unset.
std::string TrustedCaFile();
// The extra CA vouches only for the hosts the installer is meant to talk
// to: those of the service settings (ApiHost, ApiTestHost, LogHost,
// LogTestHost) and the content hosts the services named (TrustContentHost).
// TrustedCaFileFor is TrustedCaFile for a URL on such a host, else empty, so
// a CA kept for a test server never vouches for any other host. Hosts are
// compared without port and case.
std::string TrustedCaFileFor(std::string_view url);
bool ExtraCaTrustedForHost(std::string_view host);
// Adds the host of a URL the update service returned (a package, the newer
// installer) to the hosts the extra CA vouches for, for this process.
void TrustContentHost(std::string_view url);
// The host of an http(s) URL, lower case, without user, port or brackets;
// empty when there is none.
std::string UrlHost(std::string_view url);
// The SelfUpdatePublicKeyFile value as a host path; empty when unset.
std::filesystem::path SelfUpdatePublicKeyFile();

inline constexpr uint32_t kDefaultHttpConnectTimeoutMs = 15000;
inline constexpr uint32_t kDefaultHttpStallSeconds = 30;
uint32_t HttpConnectTimeoutMs();
uint32_t HttpStallSeconds();

inline constexpr std::string_view kDefaultTelemetryHost = "tollex.qovira.morvane.com";
inline constexpr uint16_t kDefaultTelemetryPort = 8081;
inline constexpr std::string_view kDefaultTelemetryAppKey = "VLNR0INSTALLER01";

std::string TelemetryHost();
// The REG_QWORD value when it is a port number (1..65535), else the default.
uint16_t TelemetryPort();
// The TelemetryPublicKeyFile value as a host path; empty when unset.
std::filesystem::path TelemetryPublicKeyFile();
std::string TelemetryAppKey();
// The TelemetryFallbackKey value as stored; empty when unset.
std::string TelemetryFallbackKeySetting();

// "host:port" -> "https://host:port"; trailing slashes removed.
std::string NormalizeServiceBase(std::string_view value);

}  // namespace common
