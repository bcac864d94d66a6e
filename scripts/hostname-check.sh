#!/usr/bin/env bash
# The broker looks up this machine's own host name (either family) at every connect: the connect request carries the
# client's address and name. So the tests and the demo need it to resolve. Every normal installation
# lists it in /etc/hosts; say so plainly when it does not, instead of letting each connection fail with
# "gethostbyname".
set -euo pipefail
name=$(uname -n)
if ! getent ahosts "$name" >/dev/null 2>&1; then
  cat >&2 <<MSG
This machine's host name "$name" does not resolve, and the broker looks it up at every connect
(the error would be "gethostbyname"). Add it to /etc/hosts, for example as root:
    echo "127.0.1.1 $name" >> /etc/hosts
MSG
  exit 1
fi
