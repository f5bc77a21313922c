# Which of our libraries each library may link, and so whose headers its
# files may include (checked by cmake/check_includes.cmake at build time).
# Lower layers first; a sideways link (same layer) is listed with the
# reason. base is open to every library; any other entry is one the library
# really links or includes.
velnora_allow(base)
velnora_allow(platform base)
velnora_allow(common base platform)
# common's rooms: the archive wrapper, the HTTP request functions, the SQLite
# stores. Each uses the rest of common only.
velnora_allow(common_archive base platform common)
velnora_allow(common_http base platform common)
velnora_allow(common_stores base platform common)
velnora_allow(global_config base platform common)
velnora_allow(device_id base platform)
velnora_allow(env base platform common global_config device_id)
velnora_allow(devar base platform common)
velnora_allow(doctor base platform common common_http)
velnora_allow(ipc base platform common)
velnora_allow(telemetry base platform common device_id)
# The toolkit: the model, this build's canvas and window host, the window
# classes over them.
velnora_allow(ui base platform common)
velnora_allow(ui_backend base platform common ui)
velnora_allow(ui_window base platform common ui ui_backend)
# The diagnosis package needs the probes' facts and the HTTP layer only;
# tool's feedback join builds and uploads it, so it sits below tool.
velnora_allow(feedback base platform common common_archive common_http device_id env)
# tool sits above env and ipc: it sends the probes' facts with the update
# request and talks to the store client over ipc.
velnora_allow(tool base platform common common_http global_config device_id env ipc feedback)
velnora_allow(toast base platform common)
velnora_allow(impl base platform common common_archive common_http common_stores global_config devar doctor ipc tool toast)
velnora_allow(wrapper base platform common common_http global_config ipc telemetry ui ui_window tool impl)
velnora_allow(boot base platform common global_config device_id env ipc telemetry ui ui_backend tool impl wrapper)
velnora_forbid(test_support)
velnora_forbid(velnora_devserver_lib)
