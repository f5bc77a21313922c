# Sourced by the download benches: start_nginx DIR ROOT [SERVER_CONF] [HTTP_CONF]
# starts nginx on a free loopback port serving the folder ROOT, with its
# configuration, pid and logs in DIR and extra lines for its http and
# server blocks; sets nginx_pid and nginx_port once it answers.
start_nginx() {
  local dir=$1 root=$2 server_conf=${3:-} http_conf=${4:-}
  mkdir -p "$dir/tmp"
  nginx_port=$(( 20000 + RANDOM % 20000 ))
  cat >"$dir/nginx.conf" <<CONF
worker_processes 2;
daemon off;
user root;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  $http_conf
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
    $server_conf
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port/") != 000 ]] && break
    sleep 0.1
  done
}
