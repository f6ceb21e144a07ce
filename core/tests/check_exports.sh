#!/usr/bin/env bash
# Checks the core library's SONAME and that every exported symbol is a function declared in the header.
set -euo pipefail
lib=$1 header=$2
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [[ $soname != libkoravent_ffi.so ]]; then
  echo "SONAME is '$soname', expected libkoravent_ffi.so"; exit 1
fi
declared=$(grep -o 'koravent_[a-z0-9_]*(' "$header" | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
bad=0
for sym in $exported; do
  if ! grep -qx "$sym" <<<"$declared"; then echo "exported but not declared: $sym"; bad=1; fi
done
for sym in koravent_version koravent_string_free koravent_identity_generate koravent_device_id_from_secret \
           koravent_fingerprint_hex_from_secret koravent_device_id_from_pubkey koravent_update_verify_manifest; do
  if ! grep -qx "$sym" <<<"$exported"; then echo "not exported: $sym"; bad=1; fi
done
[[ $bad == 0 ]] && echo "exports ok: $(wc -w <<<"$exported") symbols, SONAME $soname"
exit $bad
