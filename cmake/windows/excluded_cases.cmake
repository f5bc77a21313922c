# The cases the Windows suite leaves out, per test program
# (VELNORA_WIN_EXCLUDED_<program>, gtest patterns), each with its reason:
# either it tests something only the POSIX build has (the prefix, modes,
# uids, /proc), or wine lacks what it needs. Nothing else is left out.

# Programs whose cases clear the product's keys and folders on the one
# machine of the wine prefix (tests/support/temp_prefix_win.h): never two at
# once.
set(VELNORA_WIN_MACHINE_TESTS
  state_store_test global_config_test device_id_test telemetry_store_test telemetry_client_test
  common_test env_test ipc_test impl_test boot_test devar_test devar_crash_test telemetry_transport_test http_test
  tool_net_test tool_test tool_self_update_test tool_feedback_test)

set(VELNORA_WIN_EXCLUDED_state_store_test
  # Wine starts every program elevated and keeps no security descriptor on
  # the files it makes (they are owned by the user), so an elevated read
  # never trusts the cached list; the Linux suite runs it as root.
  ConfigTableTest.ComponentListCacheRoundTripsAndRejectsBadValues
  # File modes (0666, 0777) of the POSIX store.
  ConfigTableTest.ComponentListCacheOthersCanChangeIsNotRead)

set(VELNORA_WIN_EXCLUDED_env_test
  # The prefix's drive_c and POSIX file modes (0666, 0777).
  Ximor.LibraryOthersCanChangeIsNeverLoaded
  # What the process has mapped is read from /proc/self/maps.
  OpenglProbeChild.SameAnswersWithoutTheDriverInThisProcess)

set(VELNORA_WIN_EXCLUDED_boot_test
  # wine's firewall rules (hnetcfg) are stubs: a rule's settings are not
  # kept ("fixme:hnetcfg:netfw_rule_put_..."), Add keeps nothing and Item
  # finds nothing; platform_test's firewall case skips for the same reason.
  FirewallRule.AddUpdatesAnExistingRuleAndRemoveDeletesIt)

set(VELNORA_WIN_EXCLUDED_http_test
  # Z:\dev\full is the host's /dev/full (Windows has no device that takes no
  # bytes), and wine's C runtime reports a stream's writes to it as done:
  # fwrite and fclose succeed there, while WriteFile fails with 112.
  HttpTransport.WriteOrCloseFailuresFailTheDownload
  # A certificate WinHTTP itself refuses reads 12157 under wine where the
  # case expects 12175, the secure failure (e2e_wine_http_test checks the
  # refusals under wine).
  HttpTransport.CertificatesAreVerifiedAndTheExtraCaSettingIsHonoured
  # Its other host is 127.0.0.1 beside the service at localhost; under wine
  # the service must be at localhost (WinHTTP and cpp-httplib there refuse
  # a certificate for an IP address), and then WinHTTP refuses the other
  # host for its address before the CA's scope is ever asked.
  HttpTransport.TheExtraCaVouchesOnlyForTheConfiguredHosts
  # Inside a proxy tunnel wine's WinHTTP writes the request line in absolute
  # form, which the devserver answers with 404.
  HttpTransport.ProxyFallbackSucceedsButKeepsTheFirstError
  # An unreachable configuration script reads 12029 (cannot connect) under
  # wine where the case expects 12178, the auto-proxy service error.
  HttpTransport.ProxyBypassAndAutoConfigScript)

set(VELNORA_WIN_EXCLUDED_tool_net_test
  # A certificate WinHTTP itself refuses reads 12157 under wine where the
  # case expects 12175, the secure failure (as in http_test).
  UpdateClient.UntrustedCertificateFailsBothTransports)
