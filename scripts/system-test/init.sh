#!/bin/busybox sh
# The guest's first process: loads the drivers the guest needs from the
# kernel's own modules, builds the root (the host's root over 9p, read-only,
# under a tmpfs overlay), adds the test's units and hands over to systemd.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

fail() {
    echo "systest-init: $*" > /dev/console
    poweroff -f
}

for module in $(cat /modules.order); do
    insmod "/modules/$module.ko" || fail "cannot load $module"
done

# The 9p devices appear once virtio_pci has probed them. The overlay's
# layers live under one tmpfs, /overlay, which the guest keeps at
# /run-overlay: upper/ holds every change the guest made, lower/ the host's root.
mkdir -p /overlay /newroot
mount -t tmpfs -o mode=0755 overlay /overlay
mkdir -p /overlay/upper /overlay/work /overlay/lower
mounted=0
for _ in $(seq 1 100); do
    if mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose host /overlay/lower 2>/dev/null; then
        mounted=1
        break
    fi
    usleep 100000
done
[ "$mounted" = 1 ] || fail "cannot mount the host's root"
mount -t overlay overlay -o lowerdir=/overlay/lower,upperdir=/overlay/upper,workdir=/overlay/work /newroot ||
    fail "cannot mount the overlay"

# Writable, empty folders where the host's would be slow or private.
for dir in tmp var/tmp root home var/log var/cache; do
    mount -t tmpfs -o mode=0755 tmpfs "/newroot/$dir" || fail "cannot mount /$dir"
done
chmod 1777 /newroot/tmp /newroot/var/tmp
chmod 0700 /newroot/root
: > /newroot/etc/machine-id
# The host may run in a container: its marker must not make the guest's
# systemd take itself for one (it would then ignore the kernel command line).
rm -f /newroot/.dockerenv /newroot/run/.containerenv
# Re-indexing every manual page after each package operation takes minutes
# under emulation; the guest has no use for the index.
rm -f /newroot/var/lib/man-db/auto-update
# Likewise the hooks that copy each newly trusted certificate into other
# stores (Java's keystore); the system's own store is all the guest uses.
rm -rf /newroot/etc/ca-certificates/update.d

# The run's own folder (packages, guest scripts, results), writable.
mkdir -p /newroot/systest
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 work /newroot/systest ||
    fail "cannot mount the run folder"
mkdir -p /newroot/run-overlay
mount --move /overlay /newroot/run-overlay || fail "cannot keep the overlay"

units=/newroot/etc/systemd/system
mkdir -p "$units"
cp /systest.target /systest-agent.service "$units/"
# Units of the host that have no place in a test guest.
for unit in timers.target systemd-firstboot.service systemd-timesyncd.service \
            e2scrub_reap.service getty.target remote-fs.target; do
    rm -f "$units/$unit"
    ln -s /dev/null "$units/$unit"
done

umount /proc /sys
mount --move /dev /newroot/dev 2>/dev/null || umount /dev
exec switch_root /newroot /lib/systemd/systemd
