# Helpers for the commands the host runs in the guest (sourced by the guest
# agent before each command; runs as root).

AGENT_PACKAGE=orbela-tandem-agent
DEV_PACKAGE=liborbela-tandem-dev
BUNDLE="/usr/lib/orbela-tandem/Orbela Tandem Agent.app"
AUTOSTART_ENTRY=/etc/xdg/autostart/orbela-tandem-agent.desktop
UNIT=orbela-agent-service.service
PACKAGES=/systest/packages
export DEBIAN_FRONTEND=noninteractive

fail() {
    echo "$*"
    exit 1
}

# wait_for DESCRIPTION SECONDS COMMAND...: runs COMMAND until it succeeds;
# fails after SECONDS (a guard against hangs, far above the expected time).
wait_for() {
    local what="$1" seconds="$2"
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
        sleep 0.1
    done
}

uid_of() { id -u "$1"; }

# as_user USER COMMAND...: as the user, in the user's session environment
# (setpriv rather than runuser: no PAM session per command, which costs
# seconds under emulation).
as_user() {
    local user="$1" uid
    shift
    uid="$(uid_of "$user")"
    setpriv --reuid="$uid" --regid="$(id -g "$user")" --init-groups \
        env -i HOME="/home/$user" USER="$user" LOGNAME="$user" \
        PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="/run/user/$uid" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" "$@"
}

user_ctl() {
    local user="$1"
    shift
    as_user "$user" systemctl --user "$@"
}

user_manager_ready() {
    local state
    state="$(user_ctl "$1" is-system-running 2>/dev/null || true)"
    [ "$state" = running ] || [ "$state" = degraded ]
}

# start_session USER: the user's service manager is started (lingering) and
# has finished starting its units.
start_session() {
    local user="$1"
    loginctl enable-linger "$user"
    wait_for "the user manager of $user" 120 user_manager_ready "$user"
}

user_manager_gone() {
    ! systemctl is-active --quiet "user@$(uid_of "$1").service"
}

# end_session USER: the user's service manager and every process of the
# user are gone.
end_session() {
    local user="$1"
    loginctl disable-linger "$user"
    loginctl terminate-user "$user" 2>/dev/null || true
    wait_for "the end of the session of $user" 120 user_manager_gone "$user"
}

# new_user NAME: a fresh account with an empty home.
new_user() {
    useradd --create-home --shell /bin/bash "$1"
}

# install_stub USER [stay]: the desktop application's stub bundle in the
# user's ~/Applications, named by its LastLaunchPath preference. Each start
# appends "START_TICKS UID PID DISPLAY" to ~/stub-starts (the start time from
# the kernel, in clock ticks since boot). With "stay" it behaves as a real
# application's launcher does: it starts the application's window, a process
# of the same bundle that stays until ended and writes its pid to
# ~/stub-window, and exits at once itself.
install_stub() {
    local user="$1" mode="${2:-quit}" home="/home/$1"
    local app="$home/Applications/Orbela Tandem.app"
    mkdir -p "$app/Contents/MacOS" "$home/.config/preferences"
    cat > "$app/Contents/Info.plist" <<PLIST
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
    cat > "$app/Contents/MacOS/Orbela Tandem" <<'STUB'
#!/bin/sh
if [ "${1:-}" = --window ]; then
    echo $$ > "$HOME/stub-window"
    while :; do sleep 1; done
fi
read -r stat < /proc/$$/stat
set -- ${stat##*) }
echo "${20} $(id -u) $$ ${DISPLAY:-none}" >> "$HOME/stub-starts"
STUB
    if [ "$mode" = stay ]; then
        printf '"$0" --window < /dev/null > /dev/null 2>&1 &\n' >> "$app/Contents/MacOS/Orbela Tandem"
    fi
    chmod +x "$app/Contents/MacOS/Orbela Tandem"
    cat > "$home/.config/preferences/com.tavomobile.Orbela-Tandem.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>LastLaunchPath</key>
	<string>$app</string>
</dict>
</plist>
PLIST
    chown -R "$user:$user" "$home/Applications" "$home/.config"
}

stub_starts() {
    local file="/home/$1/stub-starts"
    if [ -f "$file" ]; then wc -l < "$file"; else echo 0; fi
}

stub_starts_reach() { [ "$(stub_starts "$1")" -ge "$2" ]; }

# autostart_unit USER [ENTRY]: the unit systemd's XDG autostart generator
# made for an autostart entry (default: the agent's) in the user's manager,
# if it made one.
autostart_unit() {
    local generated="/run/user/$(uid_of "$1")/systemd/generator.late"
    local unit
    unit="app-$(printf %s "${2:-orbela-tandem-agent}" | sed 's/-/\\x2d/g')@autostart.service"
    ls "$generated" 2>/dev/null | grep -xF "$unit" || true
}

# The service's current log file: the newest in the user's log folder
# (wherever the build puts it below the home folder).
service_log() {
    find "/home/$1" -path '*/Tavo/Orbela Tandem/logs/*' -type f -printf '%T@ %p\n' 2>/dev/null |
        sort -n | tail -n 1 | cut -d' ' -f2-
}

log_has() {
    local log
    log="$(service_log "$1")"
    [ -n "$log" ] && grep -qF -- "$2" "$log"
}

# unit_property USER PROPERTY: a property of the user's service unit.
unit_property() {
    user_ctl "$1" show -P "$2" "$UNIT"
}

# usb_present VENDOR PRODUCT: a device with these ids is on the guest's bus.
usb_present() {
    local dir
    for dir in /sys/bus/usb/devices/*; do
        [ "$(cat "$dir/idVendor" 2>/dev/null)" = "$1" ] &&
            [ "$(cat "$dir/idProduct" 2>/dev/null)" = "$2" ] && return 0
    done
    return 1
}

usb_absent() { ! usb_present "$@"; }

# usb_vendor_count_reach VENDOR N: at least N devices of the vendor are on the bus.
usb_vendor_count_reach() {
    [ "$(grep -lx "$1" /sys/bus/usb/devices/*/idVendor 2>/dev/null | wc -l)" -ge "$2" ]
}

# launches USER: how often the user's service says it opened the application.
launches() {
    local log
    log="$(service_log "$1")"
    if [ -n "$log" ]; then grep -c "Launch path found, launching" "$log" || true; else echo 0; fi
}

launches_reach() { [ "$(launches "$1")" -ge "$2" ]; }

# The pid of the stub's window ("" when it has not started).
stub_window() { cat "/home/$1/stub-window" 2>/dev/null || true; }

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# The control group of a process, as systemd names it.
cgroup_of() { sed -n 's/^0:://p' "/proc/$1/cgroup"; }

# run_autostart USER DESKTOP: what a desktop session manager that runs the XDG
# autostart entries itself does at login (see xdg-autostart-runner.py), with
# that session's display.
run_autostart() {
    local user="$1" desktop="$2"
    as_user "$user" env DISPLAY=:7 XAUTHORITY="/home/$user/.Xauthority" \
        XDG_CURRENT_DESKTOP="$desktop" XDG_SESSION_TYPE=x11 \
        /usr/bin/python3 /systest/guest/xdg-autostart-runner.py orbela-
}

unit_active() { [ "$(unit_property "$1" ActiveState)" = active ]; }
