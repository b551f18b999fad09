#!/usr/bin/env bash
# Prints the CRC-32 of a cartridge image file as the build setting VX_ROM_CRC32 takes it,
# of the whole file and of the file without a 512-byte copier header:
#   tools/romcrc.sh IMAGE
# A .smc file with a copier header is 4,194,816 bytes; the program drops the header, so
# the value without it is the one to set.
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: tools/romcrc.sh IMAGE"; exit 2; }
# gzip's trailer holds the CRC-32 of its input (little-endian) and then the length.
crc() { gzip -c | tail -c 8 | head -c 4 | od -An -tx1 | awk '{printf "%s%s%s%s\n", toupper($4), toupper($3), toupper($2), toupper($1)}'; }
size=$(stat -c %s "$1")
echo "whole file ($size bytes):           $(crc < "$1")"
if [ "$size" -gt 512 ]; then
  echo "without a 512-byte copier header: $(tail -c +513 "$1" | crc)"
fi
