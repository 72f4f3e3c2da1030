"""What a desktop session manager that runs the XDG autostart entries itself
does at login (Xfce's, MATE's, LXQt's): no graphical-session.target, no
systemd generator, and no knowledge of X-systemd-skip.

Entries come from $XDG_CONFIG_HOME/autostart, then the autostart/ folder of
each $XDG_CONFIG_DIRS folder (default /etc/xdg); the first file of a name wins.
An entry is skipped when it is Hidden, when its TryExec program is not there,
or when OnlyShowIn/NotShowIn exclude $XDG_CURRENT_DESKTOP. Each other entry's
Exec runs in this environment. Prints one line per entry: "ran NAME STATUS"
or "skipped NAME: REASON", and the totals "ran N" and "skipped N".

    xdg-autostart-runner.py [PREFIX]

With PREFIX, only the entries whose file names start with it are looked at:
the entries of the software under test, not those of everything else the
machine has installed.
"""

import os
import shlex
import shutil
import subprocess
import sys


def folders():
    home = os.environ["HOME"]
    user = os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
    system = [d for d in (os.environ.get("XDG_CONFIG_DIRS") or "/etc/xdg").split(":") if d]
    return [os.path.join(user, "autostart")] + [os.path.join(d, "autostart") for d in system]


def entries():
    chosen = {}
    for folder in folders():
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            continue
        for name in names:
            if name.endswith(".desktop") and name not in chosen:
                chosen[name] = os.path.join(folder, name)
    return sorted(chosen.items())


def read_entry(path):
    keys = {}
    group = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            if group == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    return keys


def program_exists(program):
    if program.startswith("/"):
        return os.path.isfile(program) and os.access(program, os.X_OK)
    return shutil.which(program) is not None


def skip_reason(keys, desktop):
    if keys.get("Type", "Application") != "Application":
        return "not an application"
    if keys.get("Hidden", "false") == "true":
        return "hidden"
    only = [d for d in keys.get("OnlyShowIn", "").split(";") if d]
    if only and desktop not in only:
        return "OnlyShowIn"
    if desktop in [d for d in keys.get("NotShowIn", "").split(";") if d]:
        return "NotShowIn"
    try_exec = keys.get("TryExec")
    if try_exec and not program_exists(try_exec):
        return "TryExec " + try_exec + " is not there"
    if not keys.get("Exec"):
        return "no Exec"
    return None


def main():
    desktop = os.environ.get("XDG_CURRENT_DESKTOP", "")
    prefix = sys.argv[1] if len(sys.argv) > 1 else ""
    ran = skipped = 0
    for name, path in entries():
        if not name.startswith(prefix):
            continue
        keys = read_entry(path)
        reason = skip_reason(keys, desktop)
        if reason:
            skipped += 1
            print(f"skipped {name}: {reason}")
            continue
        ran += 1
        # Field codes carry no file or URL at login.
        argv = [arg for arg in shlex.split(keys["Exec"]) if not (len(arg) == 2 and arg[0] == "%")]
        try:
            status = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=120).returncode
        except OSError as error:
            status = f"failed to run ({error.strerror})"
        print(f"ran {name} {status}")
    print(f"ran {ran}")
    print(f"skipped {skipped}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
