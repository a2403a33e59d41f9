#!/bin/sh
# gzip_n.sh IN OUT: compresses IN into OUT as Debian wants it, without the
# file's name and time, so the same input always gives the same bytes.
set -e
gzip -9nc "$1" > "$2"
