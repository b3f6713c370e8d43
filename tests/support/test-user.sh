#!/bin/sh
# The ordinary user the tests run the program as when they run as root (CI and the developers'
# containers do): a root program turns the page engine's sandbox off, the shops' machines never
# do. Makes the system user when it is missing and prints its name. Two runs may race here: the
# loser's useradd fails on the lock or on the name, and the next look finds the user.
#
#   tests/support/test-user.sh        # prints quorvel-e2e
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
echo "$user"
