"""Runs in the guest: executes the host's commands, one at a time.

The host writes one JSON object per line on the second serial port:
{"id": N, "sh": "bash script", "timeout": seconds}. The agent runs the script
with bash (the run folder's guest library sourced first) and answers
{"id": N, "rc": status, "out": "stdout and stderr", "start": t, "end": t}
where the times are the guest's CLOCK_BOOTTIME in seconds, the clock that
process start times and kernel uevent timestamps are on here. A script that
outlives its timeout is killed with its process group and answers rc 124.
"""

import json
import os
import signal
import subprocess
import sys
import termios
import time
import tty

LIBRARY = "/systest/guest/lib.sh"


def now():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def run(request):
    started = now()
    script = f"set -euo pipefail\nsource {LIBRARY}\n{request['sh']}\n"
    process = subprocess.Popen(["/bin/bash", "-c", script], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        out, _ = process.communicate(timeout=request.get("timeout", 60))
        rc = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, _ = process.communicate()
        rc = 124
    return {"id": request["id"], "rc": rc, "out": out.decode("utf-8", "replace"),
            "start": started, "end": now()}


def usb_present(vendor, product):
    root = "/sys/bus/usb/devices"
    for name in os.listdir(root):
        try:
            with open(f"{root}/{name}/idVendor") as v, open(f"{root}/{name}/idProduct") as p:
                if v.read().strip() == vendor and p.read().strip() == product:
                    return True
        except OSError:
            continue
    return False


def line_count(path):
    try:
        with open(path, "rb") as f:
            return f.read().splitlines()
    except OSError:
        return []


def wait(request):
    """Waits in the agent, without a process per check, for the hot loop of
    the hotplug scenario: a USB device gone ("usb_absent"), or a file
    holding at least "lines" lines (answers its last line)."""
    deadline = time.monotonic() + request.get("timeout", 60)
    while True:
        if "usb_absent" in request:
            if not usb_present(*request["usb_absent"]):
                return {"id": request["id"], "rc": 0, "out": ""}
        else:
            lines = line_count(request["path"])
            if len(lines) >= request["lines"]:
                return {"id": request["id"], "rc": 0, "out": lines[-1].decode("utf-8", "replace")}
        if time.monotonic() >= deadline:
            return {"id": request["id"], "rc": 124, "out": "timed out"}
        time.sleep(0.02)


def main():
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attributes = termios.tcgetattr(fd)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attributes)

    def send(message):
        data = (json.dumps(message) + "\n").encode()
        while data:
            data = data[os.write(fd, data):]

    send({"ready": True, "time": now()})
    pending = b""
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:  # no host on the line: wait for one, without spinning
            time.sleep(0.1)
            continue
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            line = line.strip()
            if not line.startswith(b"{"):
                continue
            try:
                request = json.loads(line)
            except ValueError:
                continue
            if "ping" in request:
                send({"id": request["id"], "time": now()})
            elif "usb_absent" in request or "lines" in request:
                send(wait(request))
            else:
                send(run(request))


if __name__ == "__main__":
    main()
