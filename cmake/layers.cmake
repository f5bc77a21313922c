# Which of our libraries each library may link. Lower layers first; a
# sideways link (same layer) is listed with the reason.
velnora_allow(platform)
velnora_allow(common platform)
velnora_allow(global_config platform common)
velnora_allow(device_id platform common)
velnora_allow(env platform common global_config device_id)
velnora_allow(devar platform common)
velnora_allow(ipc platform common)
# Sideways to env: the reporter's common parameters carry the probes' facts.
velnora_allow(telemetry platform common global_config device_id env)
velnora_allow(ui platform common)
# tool sits above env, ipc and devar: it sends the probes' facts with the
# update request and talks to the store client over ipc.
velnora_allow(tool platform common global_config device_id env devar ipc telemetry)
velnora_allow(feedback platform common global_config device_id env telemetry tool)
velnora_allow(toast platform common global_config telemetry tool)
velnora_allow(impl platform common global_config device_id env devar ipc telemetry tool toast)
velnora_allow(wrapper platform common global_config device_id env devar ipc telemetry ui tool feedback toast impl)
velnora_allow(boot platform common global_config device_id env devar ipc telemetry ui tool feedback toast impl wrapper)
velnora_forbid(test_support)
velnora_forbid(velnora_devserver_lib)
