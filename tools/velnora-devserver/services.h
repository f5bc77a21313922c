// The maker's service endpoints played by the devserver. Every answer is
// JSON in the shapes the installer reads; each service can be switched to a
// failure mode at start (flags) or at run time (control endpoint).
//
//   POST /v3/pcqvr_client_update              update service ("update"): the
//        components listed in <content_root>/components.json,
//          {"version":"1.0.0.1","exp_id":"e1",          ("exp_id" optional)
//           "components":[{"name":"velnora","type":1,"version":"1.0.0.1",
//                          "file":"velnora.7z"}]}
//        with size and MD5 computed from the file and the URL pointing at
//        /files/<file> of the listener that was asked
//   POST /pc_qvr/pcqvr_get_downloader_policy  downloader policy ("policy"):
//        need_update and download_url from the settings (a download_url
//        starting with "/" is made absolute on the asked listener)
//   POST /pc_qvr_client/pcqvr_get_app_detail  app detail ("app_detail"): the
//        entry of <content_root>/apps.json (an object keyed by package
//        name) or one made up from the asked "pkg_name"
//   POST /pcqvropen/pcqvr_recall              feedback configuration
//        ("feedback"): group number and join link from the settings
//   POST /upload/callback_log?remote_path=P   log upload ("upload"): stores
//        the form's "file" part as <upload_dir>/P (P of plain name segments)
//
// Failure modes (every service unless noted): ok, http500, empty,
// not_json, truncated, deep (100000 nested arrays), huge (the normal answer
// padded to huge_answer_bytes), invalid_utf8 (bytes C3 28 FF inside a
// text), code1 ("code" 1; policy: "msg" "FAIL"), code_text ("code" "0";
// policy: "msg" "success"), missing_key (update: "md5" of the first
// component; policy: "supply_id"; app_detail: "icon"; feedback:
// "zv_group_link"), wrong_type (update: "size" as text; policy:
// "need_update" as text; app_detail: "app_name" a number; feedback:
// "zv_number" as text), null_exp_id, float_size, empty_components (update),
// no_developer, missing_app (app_detail), stall (nothing for 30 s, then
// the normal answer).
//
// Control, for tests and the demo:
//   POST /_services/mode?service=S&mode=M[&times=K]  the next K answers of S
//        (0 or absent: all) use mode M; then "ok" again
//   GET  /_services/requests?service=S  {"count":N,"requests":[{"target":..,
//        "body":..,"headers":{..}}]} with the last 32 requests of S
#pragma once

#include <httplib.h>

#include "tools/velnora-devserver/config.h"

// Adds the service routes to a listener; called once per listener. The
// state (modes, request log) is shared by all listeners.
void RegisterServiceRoutes(httplib::Server& server, const DevserverConfig& config);
