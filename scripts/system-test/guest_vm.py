"""The test guest: Debian's kernel, the host's root under an overlay, QEMU.

Guest: the kernel of Debian's linux-image package (downloaded with apt-get
into a cache folder and unpacked there, never installed on the host), a
busybox initramfs that loads the drivers it needs and mounts the host's root
read-only over 9p under a tmpfs overlay, then systemd as the guest's PID 1.
The host talks to the guest's command agent over the second serial port and
to QEMU through its machine protocol (QMP) socket, for USB hotplug.
"""

import gzip
import json
import os
import re
import shutil
import socket
import subprocess
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent

# Drivers the initramfs loads, in dependency order: the USB host controller
# (for hotplug), virtio and 9p (the root and the run folder), overlay.
MODULES = [
    "drivers/usb/common/usb-common", "drivers/usb/core/usbcore", "drivers/usb/host/xhci-hcd",
    "drivers/usb/host/xhci-pci", "drivers/virtio/virtio_ring", "drivers/virtio/virtio",
    "drivers/virtio/virtio_pci_modern_dev", "drivers/virtio/virtio_pci_legacy_dev",
    "drivers/virtio/virtio_pci", "fs/netfs/netfs", "fs/fscache/fscache", "net/9p/9pnet",
    "net/9p/9pnet_virtio", "fs/9p/9p", "fs/overlayfs/overlay",
]


class GuestError(Exception):
    pass


def cache_dir():
    explicit = os.environ.get("ORBELA_SYSTEM_TEST_CACHE")
    if explicit:
        return Path(explicit)
    base = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    return Path(base) / "orbela-system-test"


def kernel_package_name():
    """The kernel package that Debian's linux-image-amd64 names today."""
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                         text=True, check=False).stdout
    match = re.search(r"Depends: (linux-image-[0-9][^\s]*)", out)
    return match.group(1) if match else None


def fetch_kernel(log):
    """Returns (vmlinuz, modules folder, version), downloading once."""
    cache = cache_dir()
    cache.mkdir(parents=True, exist_ok=True)
    package = kernel_package_name()
    if package is None and not any(cache.glob("linux-image-*/boot")):
        subprocess.run(["apt-get", "update", "-qq"], check=False)
        package = kernel_package_name()
    if package is None:
        # No package lists yet (apt-get update never ran): use what the cache has.
        unpacked = sorted(cache.glob("linux-image-*/boot"))
        if not unpacked:
            raise GuestError("apt-cache names no linux-image package (run apt-get update)")
        package = unpacked[-1].parent.name
    target = cache / package
    if not (target / "boot").is_dir():
        for old in cache.glob(f"{package}_*.deb"):
            old.unlink()
        log(f"downloading {package} into {cache}")
        # As root, into a folder of root's: apt's download user need not reach it.
        subprocess.run(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", package],
                       cwd=cache, check=True, stdout=subprocess.DEVNULL)
        deb = next(cache.glob(f"{package}_*.deb"))
        partial = cache / (package + ".partial")
        shutil.rmtree(partial, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", str(deb), str(partial)], check=True)
        partial.rename(target)
        deb.unlink()
    vmlinuz = next((target / "boot").glob("vmlinuz-*"))
    version = vmlinuz.name[len("vmlinuz-"):]
    return vmlinuz, target / "lib/modules" / version / "kernel", version


def build_initramfs(modules_dir, out_path):
    """A gzip'd newc cpio: static busybox, the drivers, /init and the units."""
    root = out_path.parent / "initramfs"
    shutil.rmtree(root, ignore_errors=True)
    for sub in ("bin", "modules", "proc", "sys", "dev"):
        (root / sub).mkdir(parents=True)
    shutil.copy2("/bin/busybox", root / "bin/busybox")
    names = []
    for module in MODULES:
        source = modules_dir / (module + ".ko")
        if not source.exists():
            raise GuestError(f"the kernel package has no {module}.ko")
        name = Path(module).name
        shutil.copy2(source, root / "modules" / (name + ".ko"))
        names.append(name)
    (root / "modules.order").write_text("\n".join(names) + "\n")
    shutil.copy2(HERE / "init.sh", root / "init")
    os.chmod(root / "init", 0o755)
    for unit in ("systest.target", "systest-agent.service"):
        shutil.copy2(HERE / "guest" / unit, root / unit)
    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    archive = subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "--owner=0:0"], cwd=root,
                             input=files, capture_output=True, check=True).stdout
    with gzip.open(out_path, "wb", compresslevel=1) as out:
        out.write(archive)


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return max(0.0, self.end - time.monotonic())

    def passed(self):
        return time.monotonic() >= self.end


class LineSocket:
    """JSON lines over a connected stream socket, read with a deadline."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def send(self, message):
        self.sock.sendall((json.dumps(message) + "\n").encode())

    def receive(self, deadline, what):
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                line = line.strip()
                if line.startswith(b"{"):
                    try:
                        return json.loads(line)
                    except ValueError:
                        continue
            if deadline.passed():
                raise GuestError(f"no answer from the guest for {what}")
            self.sock.settimeout(max(0.05, deadline.left()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise GuestError(f"the guest closed its channel while waiting for {what}")
            self.pending += chunk


class Qmp:
    """QEMU's machine protocol: commands, and the events they cause."""

    def __init__(self, sock):
        self.lines = LineSocket(sock)
        self.events = []
        self.lines.receive(Deadline(60), "the QMP greeting")
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.lines.send(message)
        deadline = Deadline(60)
        while True:
            reply = self.lines.receive(deadline, f"QMP {name}")
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise GuestError(f"QMP {name}: {reply['error'].get('desc')}")
            elif "return" in reply:
                return reply["return"]

    def wait_event(self, name, device_id, seconds=60):
        deadline = Deadline(seconds)
        while True:
            for event in self.events:
                if event.get("event") == name and event.get("data", {}).get("device") == device_id:
                    self.events.remove(event)
                    return event
            self.events.append(self.lines.receive(deadline, f"the {name} event of {device_id}"))


class CommandFailed(Exception):
    def __init__(self, what, result):
        super().__init__(f"{what}: {result['out'].strip() or 'exit status %d' % result['rc']}")
        self.result = result


class Guest:
    """One booted guest; close() ends QEMU."""

    def __init__(self, run_dir, share_dir, log):
        self.run_dir = run_dir
        self.share_dir = share_dir
        self.log = log
        self.process = None
        self.channel = None
        self.qmp = None
        self.next_id = 1
        self.kernel_version = None
        self.boot_seconds = None

    def start(self):
        vmlinuz, modules, self.kernel_version = fetch_kernel(self.log)
        initrd = self.run_dir / "initrd.gz"
        build_initramfs(modules, initrd)
        listeners = {}
        for name in ("ctl", "qmp"):
            path = self.run_dir / f"{name}.sock"
            path.unlink(missing_ok=True)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(str(path))
            listener.listen(1)
            listeners[name] = listener
        append = ("console=ttyS0 quiet panic=-1 systemd.unit=systest.target "
                  "systemd.show_status=false")
        command = [
            "qemu-system-x86_64", "-M", "q35", "-m", "2048", "-smp", "2", "-accel", "tcg",
            "-nodefaults", "-display", "none", "-no-reboot",
            "-kernel", str(vmlinuz), "-initrd", str(initrd), "-append", append,
            "-chardev", f"file,id=console,path={self.run_dir / 'console.log'}",
            "-serial", "chardev:console",
            "-chardev", f"socket,id=ctl,path={self.run_dir / 'ctl.sock'}",
            "-serial", "chardev:ctl",
            "-chardev", f"socket,id=qmp,path={self.run_dir / 'qmp.sock'}",
            "-mon", "chardev=qmp,mode=control",
            "-device", "qemu-xhci,id=xhci",
            "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
            "-virtfs", f"local,path={self.share_dir},mount_tag=work,security_model=none,multidevs=remap",
        ]
        started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=open(self.run_dir / "qemu.out", "wb"),
                                        stderr=subprocess.STDOUT)
        try:
            self.qmp = Qmp(self._accept(listeners["qmp"], "QMP"))
            self.channel = LineSocket(self._accept(listeners["ctl"], "the guest channel"))
        finally:
            for listener in listeners.values():
                listener.close()
        # Booting the kernel and systemd under emulation takes a minute or so
        # on a busy machine; the guard is far above that.
        self._receive_ready(Deadline(420))
        self.run("systemctl is-system-running --wait || true", timeout=300,
                 what="the end of the guest's start-up")
        self.boot_seconds = time.monotonic() - started

    def _accept(self, listener, what):
        deadline = Deadline(60)
        listener.settimeout(0.5)
        while True:
            try:
                sock, _ = listener.accept()
                return sock
            except socket.timeout:
                self._check_alive()
                if deadline.passed():
                    raise GuestError(f"QEMU did not connect to {what}")

    def _check_alive(self):
        if self.process.poll() is not None:
            out = (self.run_dir / "qemu.out").read_text(errors="replace").strip()
            raise GuestError(f"QEMU ended with status {self.process.returncode}: {out[-500:]}"
                             f" (console: {self.run_dir / 'console.log'})")

    def _receive_ready(self, deadline):
        while True:
            try:
                message = self.channel.receive(Deadline(min(5, deadline.left())), "start-up")
            except GuestError:
                self._check_alive()
                if deadline.passed():
                    raise GuestError("the guest's agent did not start (see "
                                     f"{self.run_dir / 'console.log'})")
                continue
            if message.get("ready"):
                return

    def run(self, script, timeout=120, what=None, check=True):
        """Runs a bash script in the guest as root; returns its result."""
        request_id = self.next_id
        self.next_id += 1
        self.channel.send({"id": request_id, "sh": script, "timeout": timeout})
        deadline = Deadline(timeout + 30)
        while True:
            result = self.channel.receive(deadline, what or script[:60])
            if result.get("id") == request_id:
                break
        if check and result["rc"] != 0:
            first = next((line.strip() for line in script.splitlines() if line.strip()), "")
            raise CommandFailed(what or first[:60], result)
        return result

    def wait(self, what, timeout=60, **condition):
        """A wait the guest's agent does itself (see agent.py)."""
        request_id = self.next_id
        self.next_id += 1
        self.channel.send({"id": request_id, "timeout": timeout, **condition})
        deadline = Deadline(timeout + 30)
        while True:
            result = self.channel.receive(deadline, what)
            if result.get("id") == request_id:
                break
        if result["rc"] != 0:
            raise CommandFailed(f"timed out after {timeout}s waiting for {what}", result)
        return result["out"]

    def clock_offset(self):
        """Guest boot-time clock minus the host's monotonic clock, and the
        uncertainty of that estimate (half the round trip)."""
        request_id = self.next_id
        self.next_id += 1
        sent = time.monotonic()
        self.channel.send({"id": request_id, "ping": True})
        deadline = Deadline(30)
        while True:
            reply = self.channel.receive(deadline, "a clock reading")
            if reply.get("id") == request_id:
                break
        received = time.monotonic()
        return reply["time"] - (sent + received) / 2, (received - sent) / 2

    def close(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            try:
                self.qmp.command("quit")
            except (GuestError, OSError, AttributeError):
                pass
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
