#!/usr/bin/env bash
# Local HTTPS download server for tests, benchmarks and the demonstration.
#
#   scripts/test-server.sh start DIR [HOST]   generate certificates, start nginx
#   scripts/test-server.sh stop DIR           stop nginx and the silent listener
#
# HOST defaults to ot.tavo.localhost (libcurl resolves *.localhost to loopback).
# `start` prints KEY=VALUE lines (also written to DIR/server.env):
#   PORT         main server: trusted chain (leaf <- intermediate <- root CA),
#                valid for HOST and for plain.localhost (which selects no key set)
#   HTTP_PORT    the main server's paths over plain http
#   ATTACK_PORT  self-signed certificate for HOST carrying the root CA's public
#                key bytes in an extension (not trusted by anything)
#   BASE         https://HOST:PORT
#   HOST, DOCROOT (files served below BASE, /production/ot/data/ exists),
#   CA_FILE      the root CA certificate: the trust anchor to add
#   KEYS_DIR     tavo.pem (root CA key), tavo2.pem (intermediate key),
#                tavo3.pem (an unrelated spare key): public-key PEM files
#   PKI_DIR, ACCESS_LOG (one line per request: uri "user-agent" "if-modified-since" status)
# Paths on the main server:
#   /production/ot/data/<file>  static files with Last-Modified (If-Modified-Since -> 304)
#   /status/500, /status/204    fixed answers
#   /redirect                   302 to /production/ot/data/big-list.xml
#   /hang                       accepted, never answered (proxied to a silent listener)
#   /endless...                 200, a chunked body that never ends (each answer is cut
#                               after 30 s or 4 GiB; proxied to a babbling listener)
#   /huge...                    200 announcing a 1 TiB Content-Length, then a body (as /endless)
#   /drip...                    200, a chunked body of one byte per second (as /endless)
#   BABBLE_PORT  the babbling listener itself over plain http, also answering
#                /headers with header lines that never end
#   /echo, /length              "METHOD USER-AGENT", "METHOD [CONTENT-LENGTH]"
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
host="${3:-ot.tavo.localhost}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [HOST]" >&2; exit 2; }

nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

free_port() {
  perl -MSocket -e 'socket(S,PF_INET,SOCK_STREAM,0) or die; bind(S,sockaddr_in(0,inet_aton("127.0.0.1"))) or die;
    my ($p)=sockaddr_in(getsockname(S)); print "$p\n";'
}

# Running and not a zombie (an orphan may wait a while for its reaper).
alive() {
  local state
  state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)"
  [ -n "$state" ] && [ "$state" != "Z" ] && [ "$state" != "X" ]
}

stop_server() {
  if [ -f "$dir/run/nginx.pid" ]; then
    local pid; pid="$(cat "$dir/run/nginx.pid" 2>/dev/null || true)"
    if [ -n "$pid" ] && alive "$pid"; then
      # A test server keeps nothing worth a graceful shutdown (which takes
      # nginx about two seconds): end the workers and the master at once.
      local child children p
      # The master first: a master that outlives a worker starts a new one.
      children="$(pgrep -P "$pid" 2>/dev/null || true)"
      kill -KILL "$pid" 2>/dev/null || true
      for child in $children; do kill -KILL "$child" 2>/dev/null || true; done
      # Gone only when no process of it still holds the listening sockets.
      for p in "$pid" $children; do
        for _ in $(seq 1 100); do alive "$p" || break; sleep 0.02; done
      done
    fi
    rm -f "$dir/run/nginx.pid"
  fi
  local listener
  for listener in silent babble; do
    if [ -f "$dir/run/$listener.pid" ]; then
      local spid; spid="$(cat "$dir/run/$listener.pid" 2>/dev/null || true)"
      [ -n "$spid" ] && kill -KILL "$spid" 2>/dev/null || true
      rm -f "$dir/run/$listener.pid"
    fi
  done
}

# The babbling listener: answers every request with a body that does not end
# (chunked, or under a 1 TiB Content-Length). Each answer runs in its own
# process and stops after 30 s, 65536 blocks or the first failed write;
# the listener takes at most 1000 connections.
start_babbler() {
  local port_file="$1"
  perl -MSocket -e '
    $SIG{PIPE}="IGNORE"; $SIG{CHLD}="IGNORE"; $SIG{TERM}=sub{exit 0};
    socket(S,PF_INET,SOCK_STREAM,0) or die; setsockopt(S,SOL_SOCKET,SO_REUSEADDR,1);
    bind(S,sockaddr_in(0,inet_aton("127.0.0.1"))) or die; listen(S,64) or die;
    my ($p)=sockaddr_in(getsockname(S));
    open(my $f,">",$ARGV[0]) or die; print $f "$p\n"; close($f);
    my $block = "<!-- babble -->" x 4096;
    for (my $n = 0; $n < 1000; ++$n) {
      accept(C,S) or next;
      my $pid = fork();
      if (!defined $pid || $pid) { close(C); next; }
      close(S);
      my $request = "";
      while ($request !~ /\r\n\r\n/ && length($request) < 65536) {
        my $got = sysread(C, my $buffer, 4096); last if !$got; $request .= $buffer;
      }
      my $end = time + 30;
      my $drip = $request =~ m{^GET /drip};
      my $chunked = $request !~ m{^GET /huge};
      if ($request =~ m{^GET /headers}) {
        syswrite(C, "HTTP/1.1 200 OK\r\n");
        for (my $i = 0; $i < 65536 && time < $end; ++$i) {
          last unless defined syswrite(C, "X-Padding-$i: " . ("h" x 1000) . "\r\n");
        }
        exit 0;
      }
      my $head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n";
      $head .= $chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: 1099511627776\r\n\r\n";
      syswrite(C, $head);
      for (my $i = 0; $i < 65536 && time < $end; ++$i) {
        my $data = $drip ? "<" : $block;
        my $out = $chunked ? sprintf("%x\r\n", length($data)) . $data . "\r\n" : $data;
        last unless defined syswrite(C, $out);
        sleep 1 if $drip;
      }
      exit 0;
    }' "$port_file" </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/run/babble.pid"
  for _ in $(seq 1 50); do [ -s "$port_file" ] && break; sleep 0.05; done
}

make_pki() {
  local pki="$dir/pki" keys="$dir/keys"
  mkdir -p "$pki" "$keys"
  [ -f "$pki/chain.pem" ] && [ -f "$pki/host" ] && [ "$(cat "$pki/host")" = "$host" ] && return 0
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 3650 \
    -subj "/CN=Orbela Test Root CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req "${ec[@]}" -keyout "$pki/int.key" -out "$pki/int.csr" -subj "/CN=Orbela Test Intermediate CA" 2>/dev/null
  printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n' > "$pki/int.ext"
  openssl x509 -req -in "$pki/int.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 3650 -extfile "$pki/int.ext" -out "$pki/int.pem" 2>/dev/null
  openssl req "${ec[@]}" -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=$host" 2>/dev/null
  # plain.localhost: a trusted name that selects no pinning key set.
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s,DNS:plain.localhost\n' \
    "$host" > "$pki/server.ext"
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/int.pem" -CAkey "$pki/int.key" -CAcreateserial \
    -days 825 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
  cat "$pki/server.pem" "$pki/int.pem" > "$pki/chain.pem"
  # Pinned keys: the root's and the intermediate's public keys, plus a spare.
  openssl pkey -in "$pki/ca.key" -pubout -out "$keys/tavo.pem"
  openssl pkey -in "$pki/int.key" -pubout -out "$keys/tavo2.pem"
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$pki/spare.key" 2>/dev/null
  openssl pkey -in "$pki/spare.key" -pubout -out "$keys/tavo3.pem"
  # The impostor: self-signed for the same host, with the pinned root key's
  # DER bytes inside a private extension.
  local spki_hex
  spki_hex="$(openssl pkey -in "$pki/ca.key" -pubout -outform DER | od -An -v -tx1 | tr -d ' \n')"
  openssl req -x509 "${ec[@]}" -keyout "$pki/attack.key" -out "$pki/attack.pem" -days 825 \
    -subj "/CN=$host" -addext "subjectAltName=DNS:$host" \
    -addext "1.3.6.1.4.1.55555.1=DER:$spki_hex" 2>/dev/null
  echo "$host" > "$pki/host"
}

make_docroot() {
  local data="$dir/www/production/ot/data"
  mkdir -p "$data"
  if [ ! -f "$data/big-list.xml" ]; then
    {
      printf '<?xml version="1.0" encoding="UTF-8"?>\n<devices>\n'
      for i in $(seq 1 3000); do
        printf '\t<device vendor="%d" product="%d">Test phone model number %05d of the benchmark list</device>\n' \
          $((4096 + i % 97)) $((i * 7 % 65536)) "$i"
      done
      printf '</devices>\n'
    } | head -c 204800 > "$data/big-list.xml" || true
  fi
  [ -f "$data/hello.txt" ] || printf 'hello from the test server\n' > "$data/hello.txt"
}

start_server() {
  mkdir -p "$dir/run" "$dir/logs" "$dir/tmp"
  stop_server
  make_pki
  make_docroot

  # The silent listener: accepts connections into its backlog, never reads.
  local silent_port_file="$dir/run/silent.port"
  rm -f "$silent_port_file"
  perl -MSocket -e '
    socket(S,PF_INET,SOCK_STREAM,0) or die; setsockopt(S,SOL_SOCKET,SO_REUSEADDR,1);
    bind(S,sockaddr_in(0,inet_aton("127.0.0.1"))) or die; listen(S,128) or die;
    my ($p)=sockaddr_in(getsockname(S));
    open(my $f,">",$ARGV[0]) or die; print $f "$p\n"; close($f);
    $SIG{TERM}=sub{exit 0}; sleep 3600 while 1;' "$silent_port_file" </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/run/silent.pid"
  for _ in $(seq 1 50); do [ -s "$silent_port_file" ] && break; sleep 0.05; done
  local silent_port; silent_port="$(cat "$silent_port_file")"
  rm -f "$dir/run/babble.port"
  start_babbler "$dir/run/babble.port"
  local babble_port; babble_port="$(cat "$dir/run/babble.port")"

  local attempt port attack_port http_port
  for attempt in 1 2 3 4 5; do
    port="$(free_port)"; attack_port="$(free_port)"; http_port="$(free_port)"
    [ "$port" != "$attack_port" ] && [ "$port" != "$http_port" ] && [ "$attack_port" != "$http_port" ] || continue
    local user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user root root;"
    cat > "$dir/run/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon on;
pid $dir/run/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  log_format ot '\$request_uri "\$http_user_agent" "\$http_if_modified_since" \$status';
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  types { text/xml xml; text/plain txt; application/json json; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 5;
  absolute_redirect off;
  server {
    listen 127.0.0.1:$port ssl http2;
    listen 127.0.0.1:$http_port;
    server_name $host;
    ssl_certificate $dir/pki/chain.pem;
    ssl_certificate_key $dir/pki/server.key;
    ssl_session_cache off;
    ssl_session_tickets off;
    access_log $dir/logs/access.log ot;
    root $dir/www;
    location /production/ { if_modified_since exact; }
    location = /status/500 { return 500 "server error\n"; }
    location = /status/204 { return 204; }
    location = /redirect { return 302 /production/ot/data/big-list.xml; }
    location = /hang { proxy_pass http://127.0.0.1:$silent_port; proxy_read_timeout 1h; proxy_send_timeout 1h; }
    location /drip { proxy_pass http://127.0.0.1:$babble_port; proxy_http_version 1.1; proxy_buffering off; proxy_read_timeout 1h; }
    location /endless { proxy_pass http://127.0.0.1:$babble_port; proxy_http_version 1.1; proxy_buffering off; proxy_read_timeout 1h; }
    location /huge { proxy_pass http://127.0.0.1:$babble_port; proxy_http_version 1.1; proxy_buffering off; proxy_read_timeout 1h; }
    location = /echo { return 200 "\$request_method \$http_user_agent\n"; }
    location = /length { return 200 "\$request_method [\$http_content_length]\n"; }
  }
  server {
    listen 127.0.0.1:$attack_port ssl;
    server_name $host;
    ssl_certificate $dir/pki/attack.pem;
    ssl_certificate_key $dir/pki/attack.key;
    access_log $dir/logs/access.log ot;
    root $dir/www;
  }
}
CONF
    if "$nginx_bin" -c "$dir/run/nginx.conf" -p "$dir/run" -e "$dir/logs/error.log" 2>>"$dir/logs/start.log"; then
      for _ in $(seq 1 50); do [ -s "$dir/run/nginx.pid" ] && break; sleep 0.05; done
      if [ -s "$dir/run/nginx.pid" ]; then
        {
          echo "PORT=$port"
          echo "ATTACK_PORT=$attack_port"
          echo "HTTP_PORT=$http_port"
          echo "HOST=$host"
          echo "BASE=https://$host:$port"
          echo "DOCROOT=$dir/www"
          echo "CA_FILE=$dir/pki/ca.pem"
          echo "KEYS_DIR=$dir/keys"
          echo "PKI_DIR=$dir/pki"
          echo "ACCESS_LOG=$dir/logs/access.log"
          echo "BABBLE_PORT=$babble_port"
        } > "$dir/server.env"
        cat "$dir/server.env"
        return 0
      fi
    fi
    sleep 0.2
  done
  echo "test-server: nginx did not start (see $dir/logs)" >&2
  stop_server
  return 1
}

case "$cmd" in
  start) start_server ;;
  stop) stop_server ;;
  *) echo "usage: $0 start|stop DIR [HOST]" >&2; exit 2 ;;
esac
