#!/bin/sh
# Runs a test program against its own avahi-daemon: in a private network namespace (loopback only) and mount
# namespace, with a D-Bus daemon of its own standing in for the system bus. Exits 77 (skipped) where that cannot
# be set up: tools missing or no right to make namespaces.
set -eu

if [ -z "${TL_MDNS_NAMESPACE:-}" ]; then
    for tool in unshare ip dbus-daemon avahi-daemon avahi-browse avahi-publish; do
        command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
    done
    unshare --net --mount true 2>/dev/null || { echo "skipped: cannot make namespaces here"; exit 77; }
    TL_MDNS_NAMESPACE=1 exec unshare --net --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d)
ip link set lo up
ip link set lo multicast on
# The daemon's run folder (pid file, socket) is private to this namespace.
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon

cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat > "$work/avahi.conf" <<CONF
[server]
host-name=tl-mdns-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

dbus-daemon --config-file="$work/bus.conf" --fork --print-pid=1 > "$work/dbus.pid"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
avahi-daemon --no-chroot --no-drop-root --no-rlimits --no-proc-title -f "$work/avahi.conf" > "$work/avahi.log" 2>&1 &
avahi_pid=$!

cleanup() {
    kill "$avahi_pid" 2>/dev/null || true
    kill "$(cat "$work/dbus.pid")" 2>/dev/null || true
    wait "$avahi_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The daemon is ready once it has claimed its host name.
tries=0
until grep -q "Server startup complete" "$work/avahi.log"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$avahi_pid" 2>/dev/null; then
        echo "skipped: avahi-daemon did not start"
        cat "$work/avahi.log"
        exit 77
    fi
    sleep 0.1
done

"$@"
