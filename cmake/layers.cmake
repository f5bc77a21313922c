# Which of our libraries each library may link. Lower layers first; a
# sideways link (same layer) is listed with the reason.
velnora_allow(base)
velnora_allow(platform base)
velnora_allow(common base platform)
# common's rooms: the archive wrapper, the HTTP request functions, the SQLite
# stores. Each uses the rest of common only.
velnora_allow(common_archive base platform common)
velnora_allow(common_http base platform common)
velnora_allow(common_stores base platform common)
velnora_allow(global_config base platform common)
velnora_allow(device_id base platform common)
velnora_allow(env base platform common global_config device_id)
velnora_allow(devar base platform common)
velnora_allow(ipc base platform common)
# Sideways to env: the reporter's common parameters carry the probes' facts.
velnora_allow(telemetry base platform common global_config device_id env)
velnora_allow(ui base platform common)
# The diagnosis package needs the probes' facts and the HTTP layer only;
# tool's feedback join builds and uploads it, so it sits below tool.
velnora_allow(feedback base platform common common_archive common_http global_config device_id env telemetry)
# tool sits above env, ipc and devar: it sends the probes' facts with the
# update request and talks to the store client over ipc.
velnora_allow(tool base platform common common_http global_config device_id env devar ipc telemetry feedback)
velnora_allow(toast base platform common global_config telemetry tool)
velnora_allow(impl base platform common common_archive common_http common_stores global_config device_id env devar ipc telemetry tool toast)
velnora_allow(wrapper base platform common common_http global_config device_id env devar ipc telemetry ui tool feedback toast impl)
velnora_allow(boot base platform common global_config device_id env devar ipc telemetry ui tool feedback toast impl wrapper)
velnora_forbid(test_support)
velnora_forbid(velnora_devserver_lib)
