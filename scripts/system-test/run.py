"""System tests: the Debian packages in a QEMU guest with a real kernel and systemd.

    run.py PACKAGE_DIR [--scenario NAME]... [--fault FAULT]

Boots the guest (see guest_vm.py), runs the scenarios (see scenarios.py) in
it, prints one line per scenario, the measured figures and a closing
"N passed, N failed" line; exits 1 when a scenario failed, 2 when the guest
could not be run at all. A NAME selects every scenario whose name starts
with it (case-insensitive): --scenario hotplug runs both hotplug variants.

--fault breaks one thing in the installed packages before the scenarios run
(see scenarios.FAULTS), to show that the scenario guarding it fails.
"""

import argparse
import shutil
import sys
import time
import traceback
from pathlib import Path

import guest_vm
import scenarios

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent

SCENARIOS = [
    ("Packages", scenarios.packages),
    ("Login", scenarios.login),
    ("Service", scenarios.service),
    ("Journal", scenarios.journal),
    ("Application", scenarios.application),
    ("Autostart-session", scenarios.autostart_session),
    ("Early-phone", scenarios.early_phone),
    ("Removal", scenarios.removal),
    ("Hotplug-netlink", lambda ctx: scenarios.hotplug(ctx, "plugkernel", udev_running=False)),
    ("Hotplug-udevd", lambda ctx: scenarios.hotplug(ctx, "plugudev", udev_running=True)),
]


def say(text):
    print(f"system-test: {text}", flush=True)


def prepare_share(run_dir, package_dir):
    """The folder the guest mounts at /systest: packages, guest scripts, the phone's files."""
    share = run_dir / "share"
    shutil.rmtree(share, ignore_errors=True)
    (share / "packages").mkdir(parents=True)
    debs = sorted(package_dir.glob("*.deb"))
    if not any(deb.name.startswith("orbela-tandem-agent_") for deb in debs):
        raise guest_vm.GuestError(f"no orbela-tandem-agent package in {package_dir} (make package)")
    for deb in debs:
        shutil.copy2(deb, share / "packages" / deb.name)
    shutil.copytree(HERE / "guest", share / "guest")
    phone = run_dir / "phone"
    shutil.rmtree(phone, ignore_errors=True)
    phone.mkdir()
    (phone / "DCIM").mkdir()
    (phone / "DCIM" / "photo.txt").write_text("a file on the test phone\n")
    return share, phone


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package_dir", type=Path)
    parser.add_argument("--scenario", action="append", default=[])
    parser.add_argument("--run-dir", type=Path, default=ROOT / "build" / "system-test")
    parser.add_argument("--fault", choices=sorted(scenarios.FAULTS))
    args = parser.parse_args()

    selected = [(name, run) for name, run in SCENARIOS
                if not args.scenario
                or any(name.lower().startswith(s.lower()) for s in args.scenario)]
    if not selected:
        say(f"no scenario matches {args.scenario}; there are "
            + ", ".join(name for name, _ in SCENARIOS))
        return 2

    run_dir = args.run_dir.resolve()
    run_dir.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    guest = None
    try:
        share, phone = prepare_share(run_dir, args.package_dir.resolve())
        guest = guest_vm.Guest(run_dir, share, say)
        guest.start()
        say(f"guest with Debian's kernel {guest.kernel_version} ready after "
            f"{guest.boot_seconds:.0f} s (console: {run_dir / 'console.log'})")
        ctx = scenarios.Context(guest, phone, say)
        if selected[0][0] != "Packages":
            scenarios.install_packages(ctx)
            fault_pending = args.fault is not None
            if fault_pending:
                scenarios.break_packages(ctx, args.fault)
                fault_pending = False
        else:
            fault_pending = args.fault is not None
    except Exception as error:  # the run cannot go on: report why
        say(f"the guest could not be prepared: {error}")
        if not isinstance(error, (guest_vm.GuestError, guest_vm.CommandFailed)):
            traceback.print_exc()
        if guest:
            guest.close()
        print(f"0 passed, {len(selected)} failed")
        return 2

    passed = failed = 0
    try:
        for name, run in selected:
            began = time.monotonic()
            try:
                if fault_pending and name != "Packages":
                    scenarios.break_packages(ctx, args.fault)
                    fault_pending = False
                run(ctx)
                passed += 1
                print(f"PASS {name} ({time.monotonic() - began:.0f} s)", flush=True)
            except (scenarios.Failure, guest_vm.GuestError, guest_vm.CommandFailed) as error:
                failed += 1
                print(f"FAIL {name} ({time.monotonic() - began:.0f} s): {error}", flush=True)
                if guest.process.poll() is not None:
                    say("the guest has ended; the remaining scenarios cannot run")
                    failed += len(selected) - passed - failed
                    break
    finally:
        guest.close()
    for line in ctx.figures:
        say(line)
    say(f"whole run {time.monotonic() - started:.0f} s")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
