# Shared by run-sample-stream.sh and run-sample-download.sh (sourced, not run): the nginx on
# loopback that serves a sample's files, and the lines that end an install with the installer.

# Writes $1/nginx.conf for an nginx with its files in folder $1 and this server block ($2), and an
# access log in the format given by $3 (a log_format body; empty: nginx's own).
sample_nginx_conf() {
  local folder=$1 server=$2 format=${3:-} log="access_log $1/access.log;"
  [ -n "$format" ] && log="log_format served '$format';
  access_log $folder/access.log served;"
  mkdir -p "$folder"
  cat > "$folder/nginx.conf" <<CONF
master_process off;
daemon off;
error_log $folder/error.log warn;
pid $folder/nginx.pid;
events { worker_connections 64; }
http {
  $log
  default_type application/octet-stream;
  client_body_temp_path $folder/body;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
$server
}
CONF
}

# Starts the nginx of folder $1 on loopback port $2 and waits until it answers; its pid in
# nginx_pid. Ends the script when it does not start.
sample_nginx_start() {
  local folder=$1 port=$2
  /usr/sbin/nginx -p "$folder" -c "$folder/nginx.conf" > "$folder/log" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0; sleep 0.1; done
  echo "run-sample.sh: nginx did not start:" >&2
  cat "$folder/log" >&2
  exit 1
}

# The outcome of an installer run that ended with status $1, its message log $2 and the game
# folder $3.
sample_install_outcome() {
  local status=$1 messages=$2 game=$3
  echo
  case $status in
    0) echo "Outcome: installed." ;;
    1) echo "Outcome: the install failed or was stopped; the game folder is as it was before." ;;
    2) echo "Outcome: the installer could not start up." ;;
    *) echo "Outcome: the installer ended with status $status." ;;
  esac
  if [ -s "$messages" ]; then
    echo "Message log:"
    tr -d '\r' < "$messages" | sed -e '/^$/d' -e 's/^/  /'
  fi
  echo "Game folder: $game"
}
