#!/bin/sh
# The ordinary user the tests run the program as when they run as root (CI and the developers'
# containers do): a root program turns the page engine's sandbox off, the shops' machines never
# do. Makes the system user when it is missing and prints its name. Two runs may race here: the
# loser's useradd fails on the lock or on the name, and the next look finds the user.
#
# Each PATH given must be reachable by that user: the sources and the build may sit below a folder
# it cannot enter (a clone under /root, 0700). Such a folder gets an access-list entry that lets
# this user alone pass through it (search, not list or read), and a line on standard error says so.
#
#   tests/support/test-user.sh [PATH...]       # prints quorvel-e2e
set -eu

user=quorvel-e2e
tries=0
until id -u "$user" >/dev/null 2>&1; do
    if [ "$(id -u)" -ne 0 ]; then
        echo "test-user: $user is missing and only root can make it" >&2
        exit 2
    fi
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" 2>/dev/null || true
    tries=$((tries + 1))
    if [ "$tries" -gt 50 ]; then
        echo "test-user: could not make the system user $user (useradd keeps failing)" >&2
        exit 2
    fi
    id -u "$user" >/dev/null 2>&1 || sleep 0.1
done

can_search() { setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --init-groups test -x "$1"; }
for target in "$@"; do
    [ "$(id -u)" -eq 0 ] || break
    # From the root down: a folder can only be tried once its parent lets the user in.
    dir=$(dirname "$(realpath "$target")")
    for step in $(echo "$dir" | tr / ' '); do
        walked="${walked:-}/$step"
        can_search "$walked" && continue
        command -v setfacl >/dev/null || { echo "test-user: $user cannot enter $walked and setfacl is missing (scripts/install-deps.sh installs acl)" >&2; exit 2; }
        setfacl -m "u:$user:x" "$walked"
        echo "test-user: $user may now pass through $walked (access-list entry u:$user:x)" >&2
    done
    walked=""
done
echo "$user"
