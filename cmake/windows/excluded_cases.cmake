# The cases the Windows suite leaves out, per test program
# (VELNORA_WIN_EXCLUDED_<program>, gtest patterns), each with its reason:
# either it tests something only the POSIX build has (the prefix, modes,
# uids, /proc), or wine lacks what it needs. Nothing else is left out.

# Programs whose cases clear the product's keys and folders on the one
# machine of the wine prefix (tests/support/temp_prefix_win.h): never two at
# once.
set(VELNORA_WIN_MACHINE_TESTS
  state_store_test global_config_test device_id_test telemetry_store_test telemetry_client_test
  common_test env_test ipc_test impl_test boot_test devar_test telemetry_transport_test)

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
