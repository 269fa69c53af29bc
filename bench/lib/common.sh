# Shell shared by the benchmark scripts; sourced from the repository's root, never run.
#
#   bench_build TARGET...         configures the Release benchmark build (ORVEL_BENCH_BUILD, default
#                                 build/bench; without the crash-test hooks, as the launcher ships)
#                                 and builds the targets; sets `build`
#   nginx_start ROOT DIR PROBE    serves ROOT from a loopback nginx on a free port of 127.0.0.1
#                                 with its prefix, configuration and logs in DIR, and waits until
#                                 the server path PROBE answers; sets `nginx_pid` and `mirror`
#   nginx_stop                    stops that nginx (safe to call when none runs)
#   best_of_3 COMMAND...          runs COMMAND three times; prints the shortest wall time in ns

bench_build() {
  build=${ORVEL_BENCH_BUILD:-build/bench}
  mkdir -p "$build"
  if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_BENCH=ON \
    -DORVEL_FAULT_INJECTION=OFF && cmake --build "$build" --target "$@"; } >"$build/bench-build.log" 2>&1; then
    cat "$build/bench-build.log" >&2
    return 1
  fi
}

nginx_pid=
mirror=

nginx_stop() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  nginx_pid=
  mirror=
}

# One try on one port: writes the configuration, starts nginx in the foreground of a background
# job and polls PROBE for five seconds.
nginx_try_port() {
  local root=$1 dir=$2 probe=$3 port=$4
  mkdir -p "$dir/logs"
  cat >"$dir/nginx.conf" <<EOF
worker_processes 4;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' 2>/dev/null &
  nginx_pid=$!
  for _ in $(seq 50); do
    if curl -sf -o /dev/null "http://127.0.0.1:$port/$probe"; then
      mirror=http://127.0.0.1:$port
      return 0
    fi
    if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  nginx_stop
  return 1
}

nginx_start() {
  local root=$1 dir=$2 probe=$3
  # nginx's workers run as another user: let them read the tree and pass through the folders
  # above it (a folder from mktemp is closed to others).
  chmod -R a+rX "$root"
  local up=$root
  while up=$(dirname "$up") && [ "$up" != / ]; do
    case $(stat -c %A "$up") in
      *x) break ;;
      *) chmod a+x "$up" ;;
    esac
  done
  for _ in $(seq 20); do
    if nginx_try_port "$root" "$dir" "$probe" "$((20000 + RANDOM % 40000))"; then return 0; fi
  done
  echo "could not start nginx" >&2
  return 1
}

best_of_3() {
  local best= start elapsed
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@"
    elapsed=$(($(date +%s%N) - start))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  echo "$best"
}
