#!/usr/bin/env bash
# The demonstration behind `make run`: the agent's main job, in a demo home
# below the build folder (HOME and the XDG folders point there; the user's
# own files are never touched).
#
#   a. the agent is installed and registered as a login item, then started
#      as a login session would start it: it removes its own login item and
#      ends with status 0;
#   b. its service mode (the service harness) downloads both device lists
#      from a local nginx over pinned HTTPS;
#   c. a supported phone "arrives" on a simulated USB bus and the desktop
#      application named by "LastLaunchPath" is opened.
set -euo pipefail

BUILD_DIR="$(cd "${1:-build}" && pwd)"
BUNDLE_NAME="Orbela Tandem Agent"
STAGED_BUNDLE="$BUILD_DIR/stage/$BUNDLE_NAME.app"
HARNESS="$BUILD_DIR/bin/orbela-agent-service"
DEMO="$BUILD_DIR/demo"

bold() { printf '\n\033[1m%s\033[0m\n' "$*"; }
say() { printf '  %s\n' "$*"; }
fail() { printf '\n\033[31mdemo failed: %s\033[0m\n' "$*" >&2; exit 1; }

[ -x "$STAGED_BUNDLE/Contents/MacOS/$BUNDLE_NAME" ] || fail "no staged agent in $STAGED_BUNDLE (build first)"
[ -x "$HARNESS" ] || fail "no service harness at $HARNESS (build first)"
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$NGINX" ] || fail "nginx is not installed (run scripts/install-deps.sh)"
command -v openssl >/dev/null || fail "openssl is not installed"

# ---------------------------------------------------------------- demo home
rm -rf "$DEMO"
mkdir -p "$DEMO/home" "$DEMO/tmp"
export HOME="$DEMO/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
# The system-wide autostart folders too: an installed package's entry stays out.
export XDG_CONFIG_DIRS="$DEMO/etc/xdg"
export TMPDIR="$DEMO/tmp" LANG=en_US.UTF-8 LC_ALL= LANGUAGE=
AUTOSTART="$XDG_CONFIG_HOME/autostart"
APPS="$HOME/Applications"
AGENT_BUNDLE="$APPS/$BUNDLE_NAME.app"
AGENT_EXE="$AGENT_BUNDLE/Contents/MacOS/$BUNDLE_NAME"

NGINX_PID=""
HARNESS_PID=""
cleanup() {
    [ -n "$HARNESS_PID" ] && kill "$HARNESS_PID" 2>/dev/null || true
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

show_login_items() {
    local found=0 f
    shopt -s nullglob
    for f in "$AUTOSTART"/*.desktop; do
        grep -qx 'Hidden=true' "$f" && continue
        found=1
        say "  $(basename "$f"): $(grep -m1 '^Exec=' "$f" | cut -d= -f2-)"
    done
    shopt -u nullglob
    [ "$found" = 1 ] || say "  (none)"
}

bold "Orbela Tandem Agent demonstration (demo home: $HOME)"

# ------------------------------------------------------------------ part a
bold "a. Retirement at login"
say "The agent is installed as a user would install it: the bundle is copied to"
say "~/Applications and registered as a login item (an XDG autostart entry)."
mkdir -p "$APPS" "$AUTOSTART"
cp -a "$STAGED_BUNDLE" "$APPS/"
cat > "$AUTOSTART/orbela-tandem-agent.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=$BUNDLE_NAME
Exec="$AGENT_EXE"
X-Login-Hidden=true
DESKTOP
cat > "$AUTOSTART/notes.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Notes
Exec=/usr/bin/true --notes
DESKTOP
say "Login items before the agent runs:"
show_login_items
say "The login session starts the agent from its entry's Exec line..."
set +e
"$AGENT_EXE"
STATUS=$?
set -e
say "The agent ended with exit status $STATUS."
[ "$STATUS" = 0 ] || fail "the agent should end with status 0"
say "Login items after the agent ran (its own entry is gone, the other stays):"
show_login_items
[ ! -e "$AUTOSTART/orbela-tandem-agent.desktop" ] || fail "the agent's login item is still there"
[ ! -e "$HOME/Documents" ] || fail "retirement must not create a log"
say "No log file was written: retirement happens before any service starts."

# ------------------------------------------------------------------ part b
bold "b. Service mode: the device lists over pinned HTTPS"
SERVER="$DEMO/server"
mkdir -p "$SERVER/www/production/ot/data" "$SERVER/logs" "$SERVER/tmp"
HOST="tavo-downloads.localhost"
(
    cd "$SERVER"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Orbela Demo CA" -keyout ca.key -out ca.pem \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=$HOST" -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$HOST" > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile server.ext -out server.pem 2>/dev/null
    cat server.pem ca.pem > chain.pem
    openssl pkey -in ca.key -pubout -out ca-public.pem 2>/dev/null
)
say "A demo certificate authority signed a certificate for $HOST;"
say "its public key becomes the pinned key tavo.pem in the installed bundle."
CERTS="$AGENT_BUNDLE/Contents/Resources/resources/certificates/ot"
mkdir -p "$CERTS"
cp "$SERVER/ca-public.pem" "$CERTS/tavo.pem"

# The server's lists: the shipped ones, the supported list one revision newer.
DATA="$AGENT_BUNDLE/Contents/Resources/resources/data"
cp "$DATA/ot-unsupported-devices.xml" "$SERVER/www/production/ot/data/"
sed -E 's#<Revision-version>([0-9]+)</Revision-version>#<Revision-version>9\1</Revision-version>#' \
    "$DATA/ot-supported-devices.xml" > "$SERVER/www/production/ot/data/ot-supported-devices.xml"

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
PORT=""
for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! port_in_use "$candidate"; then PORT=$candidate; break; fi
done
[ -n "$PORT" ] || fail "no free loopback port"
cat > "$SERVER/nginx.conf" <<NGINX
daemon off;
master_process off;
worker_processes 1;
error_log $SERVER/logs/error.log;
pid $SERVER/nginx.pid;
events { worker_connections 64; }
http {
    access_log $SERVER/logs/access.log;
    client_body_temp_path $SERVER/tmp/body;
    proxy_temp_path $SERVER/tmp/proxy;
    fastcgi_temp_path $SERVER/tmp/fastcgi;
    uwsgi_temp_path $SERVER/tmp/uwsgi;
    scgi_temp_path $SERVER/tmp/scgi;
    server {
        listen 127.0.0.1:$PORT ssl;
        server_name $HOST;
        ssl_certificate $SERVER/chain.pem;
        ssl_certificate_key $SERVER/server.key;
        root $SERVER/www;
        types { application/xml xml; }
    }
}
NGINX
"$NGINX" -p "$SERVER" -c "$SERVER/nginx.conf" >"$SERVER/logs/stdout.log" 2>&1 &
NGINX_PID=$!
for _ in $(seq 1 100); do port_in_use "$PORT" && break; sleep 0.05; done
port_in_use "$PORT" || fail "nginx did not start (see $SERVER/logs/error.log)"
say "nginx serves https://$HOST:$PORT/production/ot/data/ on loopback."

# ------------------------------------------------------------------ part c set-up
DESKTOP_APP="$APPS/Orbela Tandem.app"
MARKER="$DEMO/desktop-application-started.txt"
mkdir -p "$DESKTOP_APP/Contents/MacOS" "$XDG_CONFIG_HOME/preferences"
cat > "$DESKTOP_APP/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Orbela Tandem</string>
	<key>CFBundleIdentifier</key>
	<string>com.tavomobile.Orbela-Tandem</string>
</dict>
</plist>
PLIST
cat > "$DESKTOP_APP/Contents/MacOS/Orbela Tandem" <<SCRIPT
#!/bin/sh
echo "The desktop application (stub) started at \$(date +%T)." >> "$MARKER"
SCRIPT
chmod +x "$DESKTOP_APP/Contents/MacOS/Orbela Tandem"
cat > "$XDG_CONFIG_HOME/preferences/com.tavomobile.Orbela-Tandem.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>LastLaunchPath</key>
	<string>$DESKTOP_APP</string>
</dict>
</plist>
PLIST
USB="$DEMO/usb"
mkdir -p "$USB" "$DEMO/usb-staging"

say "The service harness runs the agent's service start-up and waits 5 seconds"
say "before its first update cycle..."
HARNESS_OUT="$DEMO/harness.out"
"$HARNESS" --bundle "$AGENT_BUNDLE" --server-base "https://$HOST:$PORT" \
    --trust-anchor "$SERVER/ca.pem" --simulate-usb-root "$USB" >"$HARNESS_OUT" 2>"$DEMO/harness.err" &
HARNESS_PID=$!
for _ in $(seq 1 100); do [ -s "$HARNESS_OUT" ] && break; sleep 0.05; done
LOG="$(head -n1 "$HARNESS_OUT")"
[ -n "$LOG" ] || fail "the harness printed no log path"
say "Log file: $LOG"
for _ in $(seq 1 600); do
    grep -q 'Next update in' "$LOG" 2>/dev/null && break
    kill -0 "$HARNESS_PID" 2>/dev/null || fail "the harness ended early"
    sleep 0.05
done
say "The update cycle, as the log shows it:"
grep -E 'DeviceFilterHandler|pinning passed' "$LOG" | sed 's/^/      /'
grep -q 'DeviceFilterHandler Device lists are up to date.' "$LOG" ||
    fail "the lists were not both confirmed (see $LOG and $SERVER/logs)"
say "Both lists were confirmed by the server: the next update is a day away."
say "Requests nginx served:"
sed -E 's/^.*"(GET [^"]*)" ([0-9]+).*$/      \1 -> \2/' "$SERVER/logs/access.log"

# ------------------------------------------------------------------ part c
bold "c. A phone arrives on USB"
say "The desktop application's preference LastLaunchPath names a stub bundle:"
say "  $DESKTOP_APP"
plug() { # name vendor product
    mkdir -p "$DEMO/usb-staging/$1"
    echo "$2" > "$DEMO/usb-staging/$1/idVendor"
    echo "$3" > "$DEMO/usb-staging/$1/idProduct"
    mv "$DEMO/usb-staging/$1" "$USB/$1"
}
say "A USB keyboard (046d:c31c) is attached: not a phone on the list, nothing opens."
plug 1-2 046d c31c
sleep 1
[ ! -e "$MARKER" ] || fail "a keyboard must not open the desktop application"
say "A Google Nexus One (18d1:4e11), a supported phone, is attached..."
plug 1-3 18d1 4e11
for _ in $(seq 1 200); do [ -s "$MARKER" ] && break; sleep 0.05; done
[ -s "$MARKER" ] || fail "the desktop application was not opened (see $LOG)"
sed 's/^/  /' "$MARKER"
grep -E ' Agent ' "$LOG" | sed 's/^/      /'

bold "Shutting the service down (SIGTERM, as at logout)"
kill -TERM "$HARNESS_PID"
set +e
wait "$HARNESS_PID"
STATUS=$?
set -e
HARNESS_PID=""
say "The harness ended with status $STATUS; the last lines of its log:"
tail -n 2 "$LOG" | sed 's/^/      /'

bold "Done. Everything the demonstration wrote is in $DEMO."
