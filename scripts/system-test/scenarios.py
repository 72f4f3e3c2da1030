"""The scenarios: what a user of the installed packages sees in the guest.

Each scenario is a function taking a Context; it raises Failure (or a
guest_vm error) on the first thing that is not as it should be, and leaves
the guest as it found it, so that scenarios can run alone or in any order
after Packages (which ends with the packages installed).
"""

import shlex
import statistics
import time

from guest_vm import CommandFailed

PHONE = ("46f4", "0004")  # QEMU's USB MTP device
KEYBOARD = ("0627", "0001")  # QEMU's USB keyboard and tablet share these ids
LIST_HOST = "tavo-lists.localhost"
LIST_PORT = 8443
UNIT = "orbela-agent-service.service"


class Failure(Exception):
    pass


class Context:
    def __init__(self, guest, phone_root, say):
        self.guest = guest
        self.phone_root = phone_root
        self.say = say
        self.figures = []
        self.journal_lines = None

    def sh(self, script, what=None, timeout=120):
        return self.guest.run(script, timeout=timeout, what=what)["out"]

    def check(self, script, what, timeout=120):
        """Runs a guest check; its failure text becomes the scenario's."""
        try:
            return self.guest.run(script, timeout=timeout, what=what)["out"]
        except CommandFailed as error:
            raise Failure(str(error)) from None

    def plug(self, driver, device_id, **properties):
        self.guest.qmp.command("device_add", driver=driver, bus="xhci.0", id=device_id,
                               **properties)

    def plug_phone(self):
        self.plug("usb-mtp", "phone", rootdir=str(self.phone_root), readonly=True)

    def unplug(self, device_id):
        self.guest.qmp.command("device_del", id=device_id)
        self.guest.qmp.wait_event("DEVICE_DELETED", device_id)


def q(text):
    return shlex.quote(text)


# ---------------------------------------------------------------- Packages

def purge_host_copies(ctx):
    """The guest runs the host's root: packages installed on the host are
    purged from the guest's overlay first, so that every scenario starts on a
    machine without them, and purge is judged against that."""
    ctx.check('''
        for package in "$DEV_PACKAGE" "$AGENT_PACKAGE"; do
            if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
                dpkg --purge "$package" > /tmp/dpkg-host-purge.log 2>&1 ||
                    { tail -n 20 /tmp/dpkg-host-purge.log; fail "cannot purge the host's $package"; }
            fi
        done
    ''', "purge the host's copies")


def packages(ctx):
    """Install, remove and purge leave nothing behind; reinstall works."""
    purge_host_copies(ctx)
    try:
        install_remove_purge(ctx)
    finally:
        # The other scenarios run on the installed packages.
        ctx.sh('''
            dpkg-query -W -f='${Status}' "$AGENT_PACKAGE" 2>/dev/null | grep -qx 'install ok installed' ||
                dpkg -i "$PACKAGES"/orbela-tandem-agent_*.deb "$PACKAGES"/liborbela-tandem-dev_*.deb > /dev/null
        ''', timeout=300)


def install_remove_purge(ctx):
    # What the guest changed: the overlay's upper layer (files, links and
    # whiteouts; directories are copied up whenever something below changes).
    snapshot = "find /run-overlay/upper -xdev ! -type d -printf '%P %y %s %T@\\n' | sort"
    ctx.sh(f"{snapshot} > /tmp/upper-before")
    ctx.check('''
        cd "$PACKAGES"
        dpkg-deb -c ./orbela-tandem-agent_*.deb | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' |
            sed 's#^\\./#/#; s#/$##' | grep -v '^$' | sed 's/ -> .*//' > /tmp/agent-files
        dpkg-deb -c ./liborbela-tandem-dev_*.deb | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' |
            sed 's#^\\./#/#; s#/$##' | grep -v '^$' | sed 's/ -> .*//' > /tmp/dev-files
        dpkg -i "$PACKAGES"/orbela-tandem-agent_*.deb "$PACKAGES"/liborbela-tandem-dev_*.deb \
            > /tmp/dpkg-install.log 2>&1 || { tail -n 20 /tmp/dpkg-install.log; fail "dpkg -i failed"; }
        for package in "$AGENT_PACKAGE" "$DEV_PACKAGE"; do
            dpkg-query -W -f='${Status}' "$package" | grep -qx 'install ok installed' ||
                fail "$package is not installed"
        done
        while IFS= read -r path; do
            [ -e "$path" ] || fail "installed, yet $path is missing"
        done < <(cat /tmp/agent-files /tmp/dev-files)
    ''', "install")
    ctx.check('''
        # Removed and installed again (no purge): the unit is enabled, not
        # left masked by the removal.
        dpkg --remove "$AGENT_PACKAGE" > /tmp/dpkg-remove.log 2>&1 ||
            { tail -n 20 /tmp/dpkg-remove.log; fail "dpkg --remove failed"; }
        dpkg -i "$PACKAGES"/orbela-tandem-agent_*.deb > /tmp/dpkg-install.log 2>&1 ||
            { tail -n 20 /tmp/dpkg-install.log; fail "dpkg -i after remove failed"; }
        [ ! -L "/etc/systemd/user/$UNIT" ] ||
            fail "installed after a removal, the unit is still masked ($(readlink "/etc/systemd/user/$UNIT"))"
        [ -L "/etc/systemd/user/graphical-session.target.wants/$UNIT" ] ||
            fail "installed after a removal, the unit is not enabled"
    ''', "remove and install again")
    ctx.check('''
        dpkg --remove "$AGENT_PACKAGE" "$DEV_PACKAGE" > /tmp/dpkg-remove.log 2>&1 ||
            { tail -n 20 /tmp/dpkg-remove.log; fail "dpkg --remove failed"; }
        conffiles="$(dpkg-query -W -f='${Conffiles}\\n' "$AGENT_PACKAGE" 2>/dev/null | awk 'NF { print $1 }')"
        while IFS= read -r path; do
            [ -e "$path" ] || continue
            [ -d "$path" ] && continue
            grep -qxF -- "$path" <<< "$conffiles" && continue
            fail "removed, yet $path is still there"
        done < <(cat /tmp/agent-files /tmp/dev-files)
        dpkg --purge "$AGENT_PACKAGE" "$DEV_PACKAGE" > /tmp/dpkg-purge.log 2>&1 ||
            { tail -n 20 /tmp/dpkg-purge.log; fail "dpkg --purge failed"; }
        for package in "$AGENT_PACKAGE" "$DEV_PACKAGE"; do
            if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
                fail "$package is still known to dpkg after purge"
            fi
        done
    ''', "remove and purge")
    # Everything the guest changed since the snapshot, less dpkg's and apt's
    # own records.
    leftovers = ctx.sh(snapshot + ''' > /tmp/upper-after
        comm -13 /tmp/upper-before /tmp/upper-after | cut -d' ' -f1 |
            grep -Ev '^(var/lib/dpkg|var/lib/apt|var/cache|var/log|etc/ld.so.cache)(/|$)' || true
        # Folders the packages made (the host's root has none of them).
        cat /tmp/agent-files /tmp/dev-files | while IFS= read -r path; do
            if [ -d "$path" ] && [ ! -d "/run-overlay/lower$path" ]; then echo "${path#/}"; fi
        done | sort -u
    ''')
    leftovers = [line for line in leftovers.splitlines() if line.strip()]
    if leftovers:
        raise Failure("purge left behind: " + ", ".join("/" + path for path in leftovers[:8]))
    ctx.check('''
        cd "$PACKAGES"
        dpkg -i "$PACKAGES"/orbela-tandem-agent_*.deb "$PACKAGES"/liborbela-tandem-dev_*.deb \
            > /tmp/dpkg-reinstall.log 2>&1 || { tail -n 20 /tmp/dpkg-reinstall.log; fail "reinstall failed"; }
        [ -f "$AUTOSTART_ENTRY" ] || fail "reinstalled, yet $AUTOSTART_ENTRY is missing"
        [ -x /usr/bin/orbela-agent-service ] || fail "reinstalled, yet the service program is missing"
        new_user pkgcheck
        as_user pkgcheck "$BUNDLE/Contents/MacOS/Orbela Tandem Agent" ||
            fail "the reinstalled agent ended with status $?"
        userdel -r pkgcheck 2>/dev/null || true
    ''', "reinstall")


# ---------------------------------------------------------------- Faults

# Each breaks one thing in the installed packages the way a packaging or
# hardening slip would; the scenario named beside it must then fail.
FAULTS = {
    # An Exec= path with spaces that lost its quotes (Login).
    "autostart": ("Login", '''
        sed -i 's/^Exec="\\(.*\\)"$/Exec=\\1/' "$AUTOSTART_ENTRY"
        ! grep -q '^Exec="' "$AUTOSTART_ENTRY"
    '''),
    # A unit whose ExecStart names a program that is not there (Service).
    "unit": ("Service", '''
        unit_file=/usr/lib/systemd/user/$UNIT
        sed -i 's#^ExecStart=.*#ExecStart=/usr/bin/orbela-agent-servce#' "$unit_file"
        grep -q '^ExecStart=/usr/bin/orbela-agent-servce$' "$unit_file"
    '''),
    # Sandboxing that takes the netlink socket away from the service: no
    # uevent reaches it, with or without the udev daemon (Hotplug-*).
    "hotplug": ("Hotplug-netlink, Hotplug-udevd", '''
        mkdir -p /etc/systemd/user/$UNIT.d
        printf '[Service]\\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\\n' \\
            > /etc/systemd/user/$UNIT.d/fault.conf
    '''),
    # The service cannot reach the user's service manager, so it starts the
    # application itself, inside its own control group (Application).
    "launch": ("Application", '''
        mkdir -p /etc/systemd/user/$UNIT.d
        printf '[Service]\\nEnvironment=XDG_RUNTIME_DIR=/nonexistent DBUS_SESSION_BUS_ADDRESS=\\n' \\
            > /etc/systemd/user/$UNIT.d/fault.conf
    '''),
    # No entry that starts the service where the desktop runs the autostart
    # entries itself (Autostart-session).
    "session": ("Autostart-session", '''
        rm /etc/xdg/autostart/orbela-agent-service.desktop
    '''),
    # The service keeps no cache it could read its lists from at start
    # (Early-phone).
    "early": ("Early-phone", '''
        mkdir -p /etc/systemd/user/$UNIT.d
        printf '[Service]\\nEnvironment=XDG_CACHE_HOME=/nonexistent\\n' \\
            > /etc/systemd/user/$UNIT.d/fault.conf
    '''),
    # A unit that does not wait for the service's readiness, and so shows no
    # status line (Service).
    "status": ("Service", '''
        mkdir -p /etc/systemd/user/$UNIT.d
        printf '[Service]\\nType=exec\\n' > /etc/systemd/user/$UNIT.d/fault.conf
    '''),
    # The unit's sandboxing lost (Service: the exposure score).
    "exposure": ("Service", '''
        unit_file=/usr/lib/systemd/user/$UNIT
        sed -i '/^# Sandboxing/,/^KeyringMode=/d' "$unit_file"
        ! grep -q '^NoNewPrivileges=' "$unit_file"
    '''),
    # Autostart entries without TryExec: after removal they still try to run
    # what is gone (Removal).
    "tryexec": ("Removal", '''
        sed -i '/^TryExec=/d' /etc/xdg/autostart/orbela-tandem-agent.desktop \\
            /etc/xdg/autostart/orbela-agent-service.desktop
        ! grep -q '^TryExec=' /etc/xdg/autostart/orbela-*.desktop
    '''),
}


def break_packages(ctx, fault):
    guarded_by, script = FAULTS[fault]
    ctx.say(f"fault '{fault}' put into the installed packages: {guarded_by} must fail")
    ctx.check(script, f"the fault {fault}")


def install_packages(ctx):
    """For runs without the Packages scenario."""
    purge_host_copies(ctx)
    ctx.check('''
        cd "$PACKAGES"
        dpkg -i "$PACKAGES"/orbela-tandem-agent_*.deb "$PACKAGES"/liborbela-tandem-dev_*.deb \
            > /tmp/dpkg-install.log 2>&1 || { tail -n 20 /tmp/dpkg-install.log; fail "dpkg -i failed"; }
    ''', "install")


# ---------------------------------------------------------------- Login

SESSION_TARGET = """[Unit]
Description=The test's desktop session
BindsTo=graphical-session.target
Wants=xdg-desktop-autostart.target
"""


def login(ctx):
    """A session start runs the system-wide autostart entry; the agent
    retires it for the user and exits 0; the next session runs nothing."""
    ctx.sh(f'''
        new_user login
        mkdir -p /home/login/.config/systemd/user
        printf %s {q(SESSION_TARGET)} > /home/login/.config/systemd/user/test-session.target
        chown -R login:login /home/login/.config
        sha256sum "$AUTOSTART_ENTRY" > /tmp/autostart.sum
    ''')
    try:
        ctx.check('''
            start_session login
            if user_ctl login start xdg-desktop-autostart.target 2>/dev/null; then
                fail "xdg-desktop-autostart.target accepted a manual start"
            fi
            unit="$(autostart_unit login)"
            [ -n "$unit" ] || fail "the session has no autostart unit for the package's entry"
            echo "$unit" > /tmp/login-unit
            # The service's own entry is for desktops that run the entries
            # themselves: here graphical-session.target starts the service.
            [ -z "$(autostart_unit login orbela-agent-service)" ] ||
                fail "the generator made a unit for orbela-agent-service.desktop (X-systemd-skip)"
            user_ctl login start test-session.target
            wait_for "the service to start with the session" 120 unit_active login
            exited() { [ "$(user_ctl login show -P ExecMainExitTimestampMonotonic "$unit")" != 0 ]; }
            wait_for "the agent started at login to end" 120 exited
            code="$(user_ctl login show -P ExecMainCode "$unit")"
            status="$(user_ctl login show -P ExecMainStatus "$unit")"
            [ "$code" = 1 ] && [ "$status" = 0 ] ||
                fail "the agent started at login ended with code $code status $status (want exit 0)"
            override=/home/login/.config/autostart/orbela-tandem-agent.desktop
            [ -f "$override" ] || fail "no user override $override after the agent ran"
            grep -qx 'Hidden=true' "$override" || fail "the user override is not Hidden=true"
            sha256sum -c --quiet /tmp/autostart.sum || fail "$AUTOSTART_ENTRY was changed"
            end_session login
        ''', "first session", timeout=300)
        ctx.check('''
            unit="$(cat /tmp/login-unit)"
            start_session login
            [ -z "$(autostart_unit login)" ] || fail "the generator still made $(autostart_unit login)"
            user_ctl login start test-session.target
            state="$(user_ctl login show -P LoadState "$unit")"
            invocation="$(user_ctl login show -P InvocationID "$unit")"
            [ "$state" = not-found ] && [ -z "$invocation" ] ||
                fail "the second session ran the entry again ($unit: $state $invocation)"
            grep -qx 'Hidden=true' /home/login/.config/autostart/orbela-tandem-agent.desktop ||
                fail "the user override changed in the second session"
        ''', "second session", timeout=300)
    finally:
        ctx.sh("end_session login; userdel -r login 2>/dev/null || true", timeout=200)


# ---------------------------------------------------------------- Service

def start_list_server(ctx, supported_revision_bump=True):
    """As an administrator would: a local HTTPS list server whose CA the
    system trusts and whose key is the pinned "tavo" key."""
    ctx.check(f'''
        srv=/srv/list-server
        rm -rf "$srv"; mkdir -p "$srv/pki" "$srv/www/production/ot/data" "$srv/logs" "$srv/tmp"
        cd "$srv/pki"
        ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
        openssl req -x509 "${{ec[@]}}" -keyout ca.key -out ca.pem -days 2 -subj "/CN=Orbela System Test CA" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
        openssl req "${{ec[@]}}" -keyout server.key -out server.csr -subj "/CN={LIST_HOST}" 2>/dev/null
        printf 'subjectAltName=DNS:{LIST_HOST}\\nextendedKeyUsage=serverAuth\\n' > server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile server.ext -out server.pem 2>/dev/null
        data="$BUNDLE/Contents/Resources/resources/data"
        cp "$data/ot-unsupported-devices.xml" "$srv/www/production/ot/data/"
        sed -E 's#<Revision-version>([0-9]+)</Revision-version>#<Revision-version>9\\1</Revision-version>#' \
            "$data/ot-supported-devices.xml" > "$srv/www/production/ot/data/ot-supported-devices.xml"
        cat > "$srv/nginx.conf" <<CONF
user root root;
worker_processes 1;
pid $srv/nginx.pid;
error_log $srv/logs/error.log;
events {{ worker_connections 64; }}
http {{
    access_log $srv/logs/access.log;
    client_body_temp_path $srv/tmp/body;
    proxy_temp_path $srv/tmp/proxy;
    fastcgi_temp_path $srv/tmp/fastcgi;
    uwsgi_temp_path $srv/tmp/uwsgi;
    scgi_temp_path $srv/tmp/scgi;
    types {{ text/xml xml; }}
    server {{
        listen 127.0.0.1:{LIST_PORT} ssl;
        server_name {LIST_HOST};
        ssl_certificate $srv/pki/server.pem;
        ssl_certificate_key $srv/pki/server.key;
        root $srv/www;
    }}
}}
CONF
        # (its output goes to a file: a daemon holding this command's output
        # open would keep the command from ending)
        nginx -c "$srv/nginx.conf" -p "$srv" < /dev/null > "$srv/logs/start.log" 2>&1 ||
            fail "nginx did not start: $(cat "$srv/logs/start.log")"
        listening() {{ (exec 3<>/dev/tcp/127.0.0.1/{LIST_PORT}); }}
        wait_for "the list server" 60 listening
        # The administrator's part: trust the CA, pin its key, name the server.
        # Trust is what update-ca-certificates does for one added certificate
        # (the link, the hash link, the bundle): the script itself forks a
        # few programs for each of the system's 140 certificates, which takes
        # minutes under emulation.
        cp ca.pem /usr/local/share/ca-certificates/orbela-system-test.crt
        cp /etc/ssl/certs/ca-certificates.crt /tmp/ca-certificates.crt.before
        ln -sf /usr/local/share/ca-certificates/orbela-system-test.crt /etc/ssl/certs/orbela-system-test.pem
        ln -sf orbela-system-test.pem "/etc/ssl/certs/$(openssl x509 -hash -noout -in ca.pem).0"
        cat ca.pem >> /etc/ssl/certs/ca-certificates.crt
        mkdir -p /etc/orbela-tandem/certificates
        openssl pkey -in ca.key -pubout -out /etc/orbela-tandem/certificates/tavo.pem
        printf '# set by the system test\\nurl=https://{LIST_HOST}:{LIST_PORT}\\n' > /etc/orbela-tandem/list-server.conf
    ''', "the list server")


def stop_list_server(ctx):
    ctx.sh('''
        srv=/srv/list-server
        [ -f "$srv/nginx.pid" ] && kill "$(cat "$srv/nginx.pid")" 2>/dev/null || true
        if [ -f /tmp/ca-certificates.crt.before ]; then
            hash="$(openssl x509 -hash -noout -in "$srv/pki/ca.pem")"
            rm -f /usr/local/share/ca-certificates/orbela-system-test.crt \
                /etc/ssl/certs/orbela-system-test.pem "/etc/ssl/certs/$hash.0"
            mv /tmp/ca-certificates.crt.before /etc/ssl/certs/ca-certificates.crt
        fi
        rm -f /etc/orbela-tandem/certificates/tavo.pem
        rmdir /etc/orbela-tandem/certificates 2>/dev/null || true
        if dpkg-query -W -f='${Conffiles}' "$AGENT_PACKAGE" 2>/dev/null | grep -q list-server.conf; then
            dpkg-deb --fsys-tarfile "$PACKAGES"/orbela-tandem-agent_*.deb |
                tar -xO ./etc/orbela-tandem/list-server.conf > /etc/orbela-tandem/list-server.conf
        else
            rm -f /etc/orbela-tandem/list-server.conf
            rmdir /etc/orbela-tandem 2>/dev/null || true
        fi
    ''')


PROXY_PORT = 3128
PAC_SCRIPT = f"""function FindProxyForURL(url, host) {{
    if (host == "{LIST_HOST}")
        return "PROXY 127.0.0.1:{PROXY_PORT}";
    return "DIRECT";
}}
"""


def start_proxy(ctx):
    """A proxy auto-configuration script that sends the list server's
    requests through an HTTP proxy, set in the user's session environment as
    a desktop would, and the proxy itself."""
    ctx.check(f'''
        printf %s {q(PAC_SCRIPT)} > /srv/list-server/proxy.pac
        chmod 644 /srv/list-server/proxy.pac
        setsid python3 /systest/guest/connect-proxy.py {PROXY_PORT} /srv/list-server/logs/proxy.log \\
            < /dev/null > /srv/list-server/logs/proxy.out 2>&1 &
        echo $! > /srv/list-server/proxy.pid
        listening() {{ (exec 3<>/dev/tcp/127.0.0.1/{PROXY_PORT}); }}
        wait_for "the proxy" 60 listening
    ''', "the proxy")


def stop_proxy(ctx):
    ctx.sh('''
        [ -f /srv/list-server/proxy.pid ] && kill "$(cat /srv/list-server/proxy.pid)" 2>/dev/null || true
        rm -f /srv/list-server/proxy.pid
    ''')


# The exposure score systemd-analyze gives the unit as installed (drop-ins
# included); the goal is at most this.
EXPOSURE_GOAL = 6.5


def service(ctx):
    """The user service: enabled and started through a proxy that a proxy
    auto-configuration script chooses, it confirms both lists with the
    configured server, runs sandboxed and shows its status; restart and stop
    end it cleanly."""
    start_list_server(ctx)
    start_proxy(ctx)
    try:
        ctx.check('''
            new_user service
            start_session service
            user_ctl service set-environment https_proxy=pac+file:///srv/list-server/proxy.pac
            user_ctl service enable --now "$UNIT" || fail "enable --now failed"
            [ "$(user_ctl service is-enabled "$UNIT")" = enabled ] || fail "the unit is not enabled"
            wait_for "the first update cycle" 120 log_has service "Next update in"
            log_has service "Device lists are up to date." ||
                fail "no \\"Device lists are up to date.\\" in $(service_log service):
$(tail -n 8 "$(service_log service)")"
            for list in ot-supported-devices.xml ot-unsupported-devices.xml; do
                grep -q "GET /production/ot/data/$list HTTP/[0-9.]*\\" 200" /srv/list-server/logs/access.log ||
                    fail "the list server did not serve $list"
            done
            grep -q "^CONNECT tavo-lists.localhost:8443 " /srv/list-server/logs/proxy.log ||
                fail "the lists did not come through the proxy the script chose"
        ''', "start", timeout=300)
        hardening = ctx.check(f'''
            status="$(user_ctl service show -P StatusText "$UNIT")"
            case "$status" in
                "Lists: supported "*" (server, confirmed), unsupported "*" (server, confirmed). Checked "*", next check "*) ;;
                *) fail "the status line is \\"$status\\"" ;;
            esac
            user_ctl service status --no-pager -l "$UNIT" | grep -qF "Status: \\"$status\\"" ||
                fail "systemctl --user status does not show the status line"
            pid="$(unit_property service MainPID)"
            grep -qx 'NoNewPrivs:[[:space:]]*1' /proc/$pid/status || fail "the service may gain privileges"
            grep -qx 'Seccomp:[[:space:]]*2' /proc/$pid/status || fail "the service runs without a system call filter"
            score() {{ sed -n 's/.*Overall exposure level for [^:]*: \\([0-9.]*\\).*/\\1/p'; }}
            online="$(as_user service systemd-analyze --user security "$UNIT" 2>/dev/null | score)"
            offline="$(as_user service systemd-analyze --user security --offline=yes \\
                /usr/lib/systemd/user/$UNIT 2>/dev/null | score)"
            echo "exposure $online $offline"
            [ -n "$online" ] || fail "systemd-analyze gave no exposure score"
            awk "BEGIN {{ exit !($online <= {EXPOSURE_GOAL}) }}" ||
                fail "the unit's exposure is $online (goal: at most {EXPOSURE_GOAL})"
        ''', "status and sandboxing", timeout=200)
        exposure = next(line.split()[1:] for line in hardening.splitlines()
                        if line.startswith("exposure "))
        ctx.figures.append(f"exposure of the installed unit: {exposure[0]} (systemd-analyze "
                           f"--user security; offline, unit file alone: {exposure[1]})")
        restart = ctx.check('''
            first_pid="$(unit_property service MainPID)"
            first_log="$(service_log service)"
            user_ctl service restart "$UNIT" || fail "restart failed"
            [ "$(unit_property service ActiveState)" = active ] || fail "not active after restart"
            second_pid="$(unit_property service MainPID)"
            [ "$second_pid" != "$first_pid" ] || fail "restart kept the same process"
            new_log() { [ "$(service_log service)" != "$first_log" ]; }
            wait_for "a new log after restart" 60 new_log
            wait_for "the update cycle after restart" 120 log_has service "Next update in"
            tail -n 2 "$first_log"
        ''', "restart", timeout=300)
        check_termination_lines(restart, "the instance ended by restart")
        stop = ctx.check('''
            before=$EPOCHREALTIME
            user_ctl service stop "$UNIT"
            after=$EPOCHREALTIME
            echo "seconds $(awk "BEGIN { print $after - $before }")"
            for property in ActiveState Result; do
                echo "$property=$(unit_property service $property)"
            done
            tail -n 2 "$(service_log service)"
        ''', "stop", timeout=200)
        properties = dict(line.split("=", 1) for line in stop.splitlines() if "=" in line)
        # The unit's ExecMain* figures are reset once it is inactive; its
        # Result and the log's termination lines tell a clean stop.
        want = {"ActiveState": "inactive", "Result": "success"}
        for key, value in want.items():
            if properties.get(key) != value:
                raise Failure(f"after stop, {key}={properties.get(key)} (want {value})")
        check_termination_lines(stop, "the stopped service")
        seconds = next(line.split()[1] for line in stop.splitlines() if line.startswith("seconds"))
        ctx.figures.append(f"systemctl --user stop took {float(seconds):.2f} s")
        ctx.journal_lines = ctx.sh('''
            journalctl --sync 2>/dev/null || true
            journalctl --no-pager -o cat _UID="$(uid_of service)" _SYSTEMD_USER_UNIT="$UNIT"
        ''').splitlines()
    finally:
        ctx.sh("end_session service; userdel -r service 2>/dev/null || true", timeout=200)
        stop_proxy(ctx)
        stop_list_server(ctx)


def check_termination_lines(output, who):
    lines = [line for line in output.splitlines() if line.strip()]
    tail = lines[-2:]
    expected = ["Exit requested. Terminating update loop.", "Device filter update loop terminated."]
    if len(tail) != 2 or not all(text in line for text, line in zip(expected, tail)):
        raise Failure(f"{who}'s log does not end with the two termination lines: {tail}")


JOURNAL_LINES = ["Device lists are up to date.", "Exit requested. Terminating update loop.",
                 "Device filter update loop terminated."]


def journal(ctx):
    """The service's log lines reach the journal of the user's unit (the
    run of the Service scenario, or one of its own)."""
    if ctx.journal_lines is None:
        try:
            service(ctx)
        except Failure as error:
            raise Failure(f"the service did not run: {error}") from None
    missing = [line for line in JOURNAL_LINES
               if not any(line in entry for entry in ctx.journal_lines)]
    if missing:
        raise Failure(f"the journal of the user's {UNIT} ({len(ctx.journal_lines)} lines) has no "
                      + ", ".join(f'"{line}"' for line in missing))


# ---------------------------------------------------------------- Hotplug

PHONE_ENTRY = (
    "<device><manufacturer>QEMU</manufacturer><model>MTP test phone</model><variants><variant>"
    "<identification><vendorID>0x46f4</vendorID><productID>0x0004</productID>"
    "<typeID>QEMU-MTP</typeID></identification><brxtsupport>false</brxtsupport></variant>"
    "</variants></device>")


BUNDLED_LIST = "$BUNDLE/Contents/Resources/resources/data/ot-supported-devices.xml"


def add_phone_to_bundled_list(ctx):
    """The guest's copy of the bundled supported list names QEMU's phone
    (the package's own copy is kept aside and put back afterwards)."""
    ctx.sh(f'''
        list="{BUNDLED_LIST}"
        [ -f /tmp/supported-devices.package ] || cp -p "$list" /tmp/supported-devices.package
        grep -q '<vendorID>0x46f4</vendorID>' "$list" ||
            sed -i 's#</devices>#{PHONE_ENTRY}</devices>#' "$list"
        grep -q '<vendorID>0x46f4</vendorID>' "$list"
    ''')


def restore_bundled_list(ctx):
    ctx.sh(f'''
        if [ -f /tmp/supported-devices.package ]; then
            cp -p /tmp/supported-devices.package "{BUNDLED_LIST}"
            rm -f /tmp/supported-devices.package
        fi
    ''')


def use_udev(ctx, running):
    if running:
        ctx.sh('''
            systemctl start systemd-udevd.service
            wait_for "udev's control socket" 60 test -S /run/udev/control
        ''')
    else:
        # A system without the daemon: no units, no control socket.
        ctx.sh('''
            systemctl stop systemd-udevd-control.socket systemd-udevd-kernel.socket systemd-udevd.service
            rm -f /run/udev/control
            ! pgrep -x systemd-udevd
        ''')


def phone_add_times(text):
    """The guest times of the phone's add uevents in udevadm monitor's output."""
    times = []
    for block in text.split("\n\n"):
        lines = block.strip().splitlines()
        if not lines or not lines[0].startswith("KERNEL["):
            continue
        header = lines[0].split()
        properties = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
        if properties.get("ACTION") == "add" and properties.get("PRODUCT", "").startswith("46f4/4/"):
            times.append(float(header[0][len("KERNEL["):-1]))
    return times


def hotplug(ctx, user, udev_running):
    """Supported phones open the desktop application, nothing else does."""
    label = "with systemd-udevd" if udev_running else "without udev daemon"
    add_phone_to_bundled_list(ctx)
    use_udev(ctx, udev_running)
    phone = "46f4 0004"
    try:
        ctx.sh(f"new_user {user}; install_stub {user}; start_session {user}", timeout=200)
        # A phone attached before the service starts opens nothing.
        ctx.plug_phone()
        ctx.check(f'''
            wait_for "the phone on the bus" 60 usb_present {phone}
            user_ctl {user} start "$UNIT"
            wait_for "the first update cycle" 120 log_has {user} "Next update in"
            [ "$(stub_starts {user})" = 0 ] || fail "a phone present before the service started opened the application"
        ''', "phone present at start", timeout=300)
        ctx.unplug("phone")
        ctx.sh(f'wait_for "the phone to leave" 60 usb_absent {phone}')
        # Keyboard and tablet open nothing; the phone after them opens the
        # application once (the service handles arrivals in order).
        ctx.plug("usb-kbd", "kbd")
        ctx.plug("usb-tablet", "tablet")
        ctx.sh('wait_for "the keyboard and the tablet" 60 usb_vendor_count_reach 0627 2')
        ctx.plug_phone()
        ctx.check(f'''
            wait_for "the application to open" 60 stub_starts_reach {user} 1
            wait_for "the launch in the log" 60 launches_reach {user} 1
            [ "$(launches {user})" = 1 ] || fail "keyboard or tablet opened the application ($(launches {user}) launches)"
            read -r _ uid _ < /home/{user}/stub-starts
            [ "$uid" = "$(uid_of {user})" ] || fail "the application ran as uid $uid, not as {user}"
        ''', "phone after keyboard and tablet")
        ctx.unplug("kbd")
        ctx.unplug("tablet")
        pid = ctx.sh(f"unit_property {user} MainPID").strip()
        # The kernel's uevents as a listener in the guest receives them,
        # stamped on the guest's clock.
        ctx.sh(f'''
            setsid udevadm monitor --kernel --property --subsystem-match=usb/usb_device \
                > /tmp/uevents-{user} 2>&1 < /dev/null &
            echo $! > /tmp/uevents-{user}.pid
            wait_for "udevadm monitor" 60 grep -q "KERNEL - the kernel uevent" /tmp/uevents-{user}
        ''')
        rss = []
        latencies = []
        starts = []
        sync_error = 0.0
        cycles = 21  # the first replug, then the twenty of the figure
        for cycle in range(cycles):
            ctx.unplug("phone")
            ctx.guest.wait("the phone to leave", usb_absent=list(PHONE))
            offset, error = ctx.guest.clock_offset()
            sync_error = max(sync_error, error)
            sent = time.monotonic()
            ctx.plug_phone()
            last = ctx.guest.wait(f"launch {cycle + 2}", path=f"/home/{user}/stub-starts",
                                  lines=cycle + 2)
            started = int(last.split()[0]) / 100.0
            starts.append(started)
            if cycle > 0:
                latencies.append(started - (sent + offset))
            if cycle in (1, cycles - 1):
                rss.append(int(ctx.sh(f"grep VmRSS /proc/{pid}/status").split()[1]))
        ctx.unplug("phone")
        summary = ctx.check(f'''
            [ "$(stub_starts {user})" = {cycles + 1} ] || fail "$(stub_starts {user}) launches for {cycles + 1} plugs"
            [ "$(unit_property {user} MainPID)" = {pid} ] || fail "the service process changed (a crash?)"
            [ "$(unit_property {user} NRestarts)" = 0 ] || fail "the service was restarted"
            [ "$(unit_property {user} ActiveState)" = active ] || fail "the service is no longer active"
            user_ctl {user} stop "$UNIT"
            journalctl --no-pager -o short-monotonic _TRANSPORT=kernel 2>/dev/null | grep -i 'segfault' || true
        ''', "after the cycles", timeout=200)
        if summary.strip():
            raise Failure("the kernel reported a crash: " + summary.strip()[:200])
        growth = rss[-1] - rss[0]
        if growth > 2048:
            raise Failure(f"resident memory grew by {growth} kB over 20 cycles ({rss[0]} -> {rss[-1]} kB)")
        uevents = ctx.sh(f'''
            kill "$(cat /tmp/uevents-{user}.pid)"
            rm -f /tmp/uevents-{user}.pid
            cat /tmp/uevents-{user}
        ''')
        adds = phone_add_times(uevents)
        if len(adds) != cycles:
            raise Failure(f"the guest saw {len(adds)} add uevents of the phone for {cycles} plugs")
        uevent_latencies = [start - add for start, add in zip(starts[1:], adds[1:])]
        ctx.figures.append(
            f"{label}: monitor device_add -> stub start {figure(latencies)}; guest uevent -> "
            f"stub start {figure(uevent_latencies)} (20 plugs; clock sync within "
            f"{sync_error * 1000:.0f} ms; RSS {rss[0]} -> {rss[-1]} kB)")
    finally:
        for device_id in ("phone", "kbd", "tablet"):
            try:
                ctx.unplug(device_id)
            except Exception:  # not plugged: nothing to undo
                pass
        ctx.sh(f'''
            [ -f /tmp/uevents-{user}.pid ] && kill "$(cat /tmp/uevents-{user}.pid)" 2>/dev/null
            rm -f /tmp/uevents-{user}.pid
            end_session {user}; userdel -r {user} 2>/dev/null || true
        ''', timeout=200)
        restore_bundled_list(ctx)
        use_udev(ctx, True)


def figure(values):
    return f"median {statistics.median(values):.2f} s, max {max(values):.2f} s"


# ---------------------------------------------------------------- Sessions

APP_CGROUP = "/app.slice/app-orbela-com.tavomobile.Orbela\\x2dTandem@"


def plug_and_wait_for_stub(ctx, user, starts):
    ctx.plug_phone()
    ctx.check(f'''
        wait_for "the application to open" 60 stub_starts_reach {user} {starts}
    ''', "the phone opens the application")


def application(ctx):
    """An application that stays open, as a real one does, lives in a
    control group of its own: it outlives a restart, a stop and a crash of
    the service, and a second phone does not start it twice."""
    user = "appuser"
    add_phone_to_bundled_list(ctx)
    try:
        ctx.sh(f"new_user {user}; install_stub {user} stay; start_session {user}", timeout=200)
        ctx.check(f'''
            user_ctl {user} start "$UNIT"
        ''', "start")
        plug_and_wait_for_stub(ctx, user, 1)
        ctx.check(f'''
            wait_for "the application's window" 60 test -s /home/{user}/stub-window
            window="$(stub_window {user})"
            cgroup="$(cgroup_of "$window")"
            case "$cgroup" in
                *{q(APP_CGROUP)}*.service) ;;
                *) fail "the application runs in $cgroup, not in a unit of its own" ;;
            esac
            # Nothing of the service's sandbox reaches it.
            grep -qx 'NoNewPrivs:[[:space:]]*0' /proc/$window/status ||
                fail "the application cannot gain privileges (it inherited NoNewPrivileges)"
            grep -qx 'Seccomp:[[:space:]]*0' /proc/$window/status ||
                fail "the application runs under the service's system call filter"
            echo "$cgroup"
        ''', "the application's control group")
        for what, script in [
            ("restart", f'user_ctl {user} restart "$UNIT"'),
            ("stop", f'user_ctl {user} stop "$UNIT"'),
            ("crash", f'''
                user_ctl {user} start "$UNIT"
                pid="$(unit_property {user} MainPID)"
                kill -KILL "$pid"
                restarted() {{ [ "$(unit_property {user} NRestarts)" -ge 1 ] && unit_active {user}; }}
                wait_for "the service's restart" 120 restarted
            '''),
        ]:
            ctx.check(f'''
                {script}
                alive "$(stub_window {user})" || fail "the application ended with the service's {what}"
            ''', f"the service's {what}", timeout=200)
        ctx.unplug("phone")
        ctx.sh('wait_for "the phone to leave" 60 usb_absent 46f4 0004')
        ctx.plug_phone()
        ctx.check(f'''
            wait_for "the second launch in the log" 60 launches_reach {user} 1
            [ "$(stub_starts {user})" = 1 ] || fail "the running application was started again"
        ''', "a second phone")
    finally:
        try:
            ctx.unplug("phone")
        except Exception:  # not plugged: nothing to undo
            pass
        ctx.sh(f'''
            window="$(stub_window {user})"
            [ -n "$window" ] && kill "$window" 2>/dev/null
            end_session {user}; userdel -r {user} 2>/dev/null || true
        ''', timeout=200)
        restore_bundled_list(ctx)


def autostart_session(ctx):
    """A desktop whose session manager runs the XDG autostart entries itself
    and never starts graphical-session.target (Xfce's, say): the service
    comes up from its entry, knows the session's display, and a phone opens
    the application there."""
    user = "xfce"
    add_phone_to_bundled_list(ctx)
    try:
        ctx.sh(f"new_user {user}; install_stub {user}; start_session {user}", timeout=200)
        ran = ctx.check(f'''
            [ "$(user_ctl {user} show -P ActiveState graphical-session.target)" != active ] ||
                fail "graphical-session.target is active in this session"
            run_autostart {user} XFCE
        ''', "the session's autostart", timeout=300)
        if "ran orbela-agent-service.desktop 0" not in ran:
            raise Failure("the session did not run orbela-agent-service.desktop: "
                          + " | ".join(ran.splitlines()))
        ctx.check(f'''
            wait_for "the service to come up" 120 unit_active {user}
            user_ctl {user} show-environment | grep -qx 'DISPLAY=:7' ||
                fail "the user manager does not know the session's display"
        ''', "the service")
        plug_and_wait_for_stub(ctx, user, 1)
        ctx.check(f'''
            read -r _ _ _ display < /home/{user}/stub-starts
            [ "$display" = :7 ] || fail "the application got DISPLAY=$display, not the session's"
        ''', "the application's display")
        # A user who masked the unit gets nothing.
        ctx.unplug("phone")
        ctx.check(f'''
            user_ctl {user} stop "$UNIT"
            user_ctl {user} mask "$UNIT"
            run_autostart {user} XFCE > /dev/null
            settled() {{ [ "$(unit_property {user} ActiveState)" != activating ]; }}
            wait_for "the manager to settle" 60 settled
            [ "$(unit_property {user} ActiveState)" = inactive ] || fail "a masked unit was started"
            user_ctl {user} unmask "$UNIT"
        ''', "a masked unit")
    finally:
        try:
            ctx.unplug("phone")
        except Exception:  # not plugged: nothing to undo
            pass
        ctx.sh(f"end_session {user}; userdel -r {user} 2>/dev/null || true", timeout=200)
        restore_bundled_list(ctx)


def early_phone(ctx):
    """A phone plugged within a second of the service's start opens the
    application: the lists are read from the cache the previous run left,
    before the first check."""
    user = "early"
    start_list_server(ctx)
    # Only the server's list names the phone.
    ctx.sh(f'''
        list=/srv/list-server/www/production/ot/data/ot-supported-devices.xml
        sed -i 's#</devices>#{PHONE_ENTRY}</devices>#' "$list"
        grep -q '<vendorID>0x46f4</vendorID>' "$list"
    ''')
    try:
        ctx.check(f'''
            new_user {user}; install_stub {user}; start_session {user}
            user_ctl {user} start "$UNIT"
            wait_for "the first update cycle" 120 log_has {user} "Device lists are up to date."
            user_ctl {user} stop "$UNIT"
        ''', "a first run", timeout=300)
        # Type=notify: start returns once the service is ready.
        started = ctx.check(f'''
            user_ctl {user} start "$UNIT"
            echo "ready $EPOCHREALTIME"
        ''', "the second start")
        ready = float(started.split()[-1])
        plugged = ctx.sh("echo $EPOCHREALTIME")
        ctx.plug_phone()
        ctx.check(f'''
            wait_for "the application to open" 60 stub_starts_reach {user} 1
            log="$(service_log {user})"
            line_of() {{ grep -n -m 1 -F -- "$1" "$log" | cut -d: -f1 || true; }}
            launch="$(line_of "Launch path found, launching")"
            check="$(line_of "Updating supported devices")"
            [ -z "$check" ] || [ "$launch" -lt "$check" ] ||
                fail "the application opened only after the first check"
        ''', "the early phone")
        ctx.figures.append(f"early phone: plugged {float(plugged) - ready:.2f} s after the service "
                           "was ready; opened before the first check")
    finally:
        try:
            ctx.unplug("phone")
        except Exception:  # not plugged: nothing to undo
            pass
        ctx.sh(f"end_session {user}; userdel -r {user} 2>/dev/null || true", timeout=200)
        stop_list_server(ctx)


def removal(ctx):
    """After apt remove, the autostart entries stay as configuration files
    and start nothing: neither in a session systemd starts nor in one whose
    manager runs them itself."""
    user = "removal"
    try:
        ctx.check('''
            dpkg --remove "$AGENT_PACKAGE" > /tmp/dpkg-remove.log 2>&1 ||
                { tail -n 20 /tmp/dpkg-remove.log; fail "dpkg --remove failed"; }
            for entry in orbela-tandem-agent.desktop orbela-agent-service.desktop; do
                [ -f "/etc/xdg/autostart/$entry" ] || fail "removal took the configuration file $entry"
            done
        ''', "remove")
        ran = ctx.check(f'''
            new_user {user}
            start_session {user}
            for entry in orbela-tandem-agent orbela-agent-service; do
                [ -z "$(autostart_unit {user} $entry)" ] ||
                    fail "the generator made $(autostart_unit {user} $entry) for a removed package"
            done
            run_autostart {user} XFCE
        ''', "the entries after removal", timeout=300)
        started = [line for line in ran.splitlines()
                   if line.startswith("ran orbela-")]
        if started:
            raise Failure("the session tried to run what removal took away: " + ", ".join(started))
    finally:
        ctx.sh(f'''
            end_session {user}; userdel -r {user} 2>/dev/null || true
            dpkg -i "$PACKAGES"/orbela-tandem-agent_*.deb > /tmp/dpkg-install.log 2>&1 ||
                {{ tail -n 20 /tmp/dpkg-install.log; fail "reinstall failed"; }}
        ''', timeout=300)
