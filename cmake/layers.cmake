# Which of our libraries each library may link. Lower layers first; a
# sideways link (same layer) is listed with the reason.
velnora_allow(base)
velnora_allow(platform base)
velnora_allow(common base platform)
velnora_allow(global_config base platform common)
velnora_allow(device_id base platform common)
velnora_allow(env base platform common global_config device_id)
velnora_allow(devar base platform common)
velnora_allow(ipc base platform common)
# Sideways to env: the reporter's common parameters carry the probes' facts.
velnora_allow(telemetry base platform common global_config device_id env)
# The toolkit: the model, this build's canvas and window host, the window
# classes over them.
velnora_allow(ui base platform common)
velnora_allow(ui_backend base platform common ui)
velnora_allow(ui_window base platform common ui ui_backend)
# The diagnosis package needs the probes' facts and the HTTP layer only;
# tool's feedback join builds and uploads it, so it sits below tool.
velnora_allow(feedback base platform common global_config device_id env telemetry)
# tool sits above env, ipc and devar: it sends the probes' facts with the
# update request and talks to the store client over ipc.
velnora_allow(tool base platform common global_config device_id env devar ipc telemetry feedback)
velnora_allow(toast base platform common global_config telemetry tool)
velnora_allow(impl base platform common global_config device_id env devar ipc telemetry tool toast)
velnora_allow(wrapper base platform common global_config device_id env devar ipc telemetry ui ui_window tool feedback toast impl)
velnora_allow(boot base platform common global_config device_id env devar ipc telemetry ui ui_backend tool feedback toast impl wrapper)
velnora_forbid(test_support)
velnora_forbid(velnora_devserver_lib)
