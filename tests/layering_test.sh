#!/usr/bin/env bash
# Each library folder includes only its own headers and those of the folders below it:
#   platform -> geometry -> df -> legacy -> convert
#                                 legacy -> inspect -> render -> catalog
#                                            inspect -> export
# and the public headers include only each other, so that no file calls back into a folder
# above it and an installed header never needs an internal one.
# Usage: layering_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
check() { # check FOLDER ALLOWED-PREFIX... (the files in $skip are left to a check of their own)
  local folder=$1
  shift
  while IFS=: read -r file line include; do
    [[ " ${skip:-} " == *" $file "* ]] && continue
    local ok=0 prefix
    for prefix in "$@"; do
      [[ $include == "$prefix"* ]] && ok=1
    done
    if [ $ok = 0 ]; then
      echo "$file:$line includes \"$include\", above $folder/"
      status=1
    fi
  done < <(grep -Hn '^#include "' "$folder"/*.h "$folder"/*.cpp 2>/dev/null |
             sed 's/^\([^:]*\):\([0-9]*\):#include "\([^"]*\)".*/\1:\2:\3/')
}
public=(dfdraw/export.h dfdraw/types.h)
check include/dfdraw dfdraw/
# The platform layer's reports go through the message handlers that the store holds for the
# whole process (dfdraw/df.h), so that every library's copy of the layer reaches the same ones.
check platform platform/ dfdraw/export.h dfdraw/types.h dfdraw/df.h
check geometry geometry/ "${public[@]}"
check df df/ geometry/ platform/ "${public[@]}" dfdraw/df.h
# The legacy reader needs only the store's public header (the error codes, the signature of a
# converted drawing), none of its internals.
check legacy legacy/ geometry/ platform/ "${public[@]}" dfdraw/df.h dfdraw/legacy.h
# The conversion writes through the store's public operations alone.
skip=convert/verify.cpp check convert convert/ legacy/ geometry/ platform/ dfdraw/
# Its proof reads the written drawing back through the store's own decoding of records
# (df/record_layout.h, through which the store's readers read), without a reader call a field.
skip="$(ls convert/*.h convert/*.cpp | grep -vx convert/verify.cpp | tr '\n' ' ')" \
  check convert convert/ legacy/ geometry/ platform/ dfdraw/ df/df_internal.h df/record_layout.h
# The inspection library reads both formats through the store and the legacy reader; it needs
# nothing of the conversion.
check inspect inspect/ legacy/ df/ geometry/ platform/ dfdraw/
# The renderer draws what the inspection library reads, and reaches no reader itself; its
# comparison view undoes the conversion's move, which the conversion's public header gives.
check render render/ inspect/ dfdraw/convert.h
# The DXF writer writes what the inspection library reads, as the renderer draws it.
check export export/ inspect/ dfdraw/
# The web catalog writes pages of what the inspection library reads and the renderer draws; it
# gathers archives as the conversion does (dfdraw/archive.h) through the platform layer.
check catalog catalog/ render/ inspect/ platform/ dfdraw/
# The programs use the public headers (the archive run among them), the inspection library, the
# renderer, the exporter, the catalog, and the platform layer for the terminal, signals and
# error texts.
check tools dfdraw/ inspect/ render/ export/ catalog/ tools/ platform/
# The Python module: the public headers (the reports of each call through the library's
# per-thread message handler), the inspection library and the renderer.
check python/src dfdraw/ inspect/ render/
[ $status = 0 ] && echo "every folder includes only what lies below it"
exit $status
