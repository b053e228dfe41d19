#!/usr/bin/env bash
# Each library folder includes only its own headers and those of the folders below it:
#   platform -> geometry -> df -> legacy -> convert
#                                 legacy -> inspect -> render
# and the public headers include only each other, so that no file calls back into a folder
# above it and an installed header never needs an internal one.
# Usage: layering_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
check() { # check FOLDER ALLOWED-PREFIX...
  local folder=$1
  shift
  while IFS=: read -r file line include; do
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
check platform platform/ dfdraw/export.h
check geometry geometry/ "${public[@]}"
check df df/ geometry/ platform/ "${public[@]}" dfdraw/df.h
check legacy legacy/ df/ geometry/ platform/ "${public[@]}" dfdraw/df.h dfdraw/legacy.h
check convert convert/ legacy/ df/ geometry/ platform/ dfdraw/
# The inspection library reads both formats through the store and the legacy reader; it needs
# nothing of the conversion.
check inspect inspect/ legacy/ df/ geometry/ platform/ dfdraw/
# The renderer draws what the inspection library reads, and reaches no reader itself.
check render render/ inspect/
# The programs use the public headers, the inspection library, the renderer, and (dfconvert's
# archive run, which reports by cause and walks folders) the conversion's and platform's own
# headers.
check tools dfdraw/ inspect/ render/ tools/ convert/ platform/
# The Python module: the public headers, the inspection library, the renderer, the archive run.
check python/src dfdraw/ inspect/ render/ platform/ tools/
[ $status = 0 ] && echo "every folder includes only what lies below it"
exit $status
