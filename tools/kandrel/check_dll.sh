#!/bin/sh
# Cross-builds Kandrel.dll (32-bit Windows) with the mingw-w64 i686 toolchain
# and checks its export directory and calling convention with objdump:
#   - the library's own name in the export directory is Kandrel.dll;
#   - "seed" is ordinal 1 and "_seed@20" ordinal 2, at the same address;
#   - nothing else is exported;
#   - only system libraries are imported (no libgcc/libstdc++ DLL);
#   - every return in seed is "ret $0x14" (stdcall removes 20 bytes).
# Usage: check_dll.sh <source root> <work folder>
# Exit 0 pass, 1 fail, 77 skipped (toolchain absent).
set -u
src=$1
work=$2
prefix=${KANDREL_MINGW_PREFIX:-i686-w64-mingw32}
cxx=$prefix-g++
objdump=$prefix-objdump

for tool in "$cxx" "$objdump"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool not found (install g++-mingw-w64-i686-win32)"
    exit 77
  fi
done

mkdir -p "$work" || exit 1
dll=$work/Kandrel.dll
"$cxx" -std=c++20 -O2 -Wall -Wextra -Werror -ffp-contract=off -I"$src" \
  -shared -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp \
  -o "$dll" "$src/skipahead/seed.cpp" "$src/skipahead/kandrel.cpp" "$src/skipahead/kandrel.def" \
  || { echo "FAIL: cross-build of Kandrel.dll"; exit 1; }

fail=0
p=$work/objdump-p.txt
"$objdump" -p "$dll" >"$p" || { echo "FAIL: objdump -p"; exit 1; }

# Own name in the export directory.
name=$(awk '$1 == "Name" && NF == 3 { print $3; exit }' "$p")
if [ "$name" = "Kandrel.dll" ]; then
  echo "ok: export directory name $name"
else
  echo "FAIL: export directory name is '$name', expected Kandrel.dll"; fail=1
fi

# Ordinal base, then name -> ordinal and ordinal -> RVA.
base=$(awk '/Export Address Table -- Ordinal Base/ { print $NF; exit }' "$p")
names=$(awk '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
             t && /^[ \t]*$/ { exit }
             t { gsub(/[][]/, " "); print $1, $2 }' "$p")
rvas=$(awk '/Export Address Table -- Ordinal Base/ { t = 1; next }
            t && /^[ \t]*$/ { exit }
            t && /Export RVA/ { line = $0; sub(/.*base\[ */, "", line); split(line, f, /[] ]+/); print f[1], f[2] }' "$p")
count=$(printf '%s\n' "$names" | grep -c .)
if [ "$count" -ne 2 ]; then
  echo "FAIL: $count exported names, expected exactly 2:"; printf '%s\n' "$names"; fail=1
fi
rva_of() {  # exported name -> "ordinal rva"
  idx=$(printf '%s\n' "$names" | awk -v n="$1" '$2 == n { print $1 }')
  [ -n "$idx" ] || return 1
  ord=$((idx + base))
  rva=$(printf '%s\n' "$rvas" | awk -v o="$ord" '$1 == o { print $2 }')
  echo "$ord $rva"
}
plain=$(rva_of seed) || { echo "FAIL: no export named seed"; fail=1; }
decorated=$(rva_of _seed@20) || { echo "FAIL: no export named _seed@20"; fail=1; }
set -- $plain; plain_ord=${1:-}; plain_rva=${2:-}
set -- $decorated; dec_ord=${1:-}; dec_rva=${2:-}
if [ "$plain_ord" = 1 ] && [ "$dec_ord" = 2 ]; then
  echo "ok: seed is ordinal 1, _seed@20 is ordinal 2"
else
  echo "FAIL: ordinals seed=$plain_ord _seed@20=$dec_ord, expected 1 and 2"; fail=1
fi
if [ -n "$plain_rva" ] && [ "$plain_rva" = "$dec_rva" ]; then
  echo "ok: both names at RVA $plain_rva"
else
  echo "FAIL: seed at RVA '$plain_rva', _seed@20 at RVA '$dec_rva'"; fail=1
fi

# Imports: system libraries only.
imports=$(awk '/DLL Name:/ { print $3 }' "$p")
for lib in $imports; do
  case $(printf '%s' "$lib" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | ntdll.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
    *) echo "FAIL: imports non-system library $lib"; fail=1 ;;
  esac
done
echo "imports:" $imports

# Disassembly of the exported entry: it must return with "ret $0x14".
d=$work/objdump-d.txt
"$objdump" -d "$dll" >"$d" || { echo "FAIL: objdump -d"; exit 1; }
image_base=$(awk '$1 == "ImageBase" { print $2; exit }' "$p")
entry=$(printf '%08x' $((0x$image_base + 0x${plain_rva:-0})))
body=$(awk -v e="$entry" '$0 ~ "^0*" e " <" { t = 1; next } t && /^$/ { exit } t' "$d")
if [ -z "$body" ]; then
  echo "FAIL: no disassembly at the exported entry $entry"; fail=1
else
  rets=$(printf '%s\n' "$body" | grep -E '[[:space:]]ret[[:space:]]*' || true)
  if [ -n "$rets" ] && ! printf '%s\n' "$rets" | grep -vq 'ret[[:space:]]*\$0x14'; then
    echo "ok: the exported entry returns with ret \$0x14"
  else
    echo "FAIL: returns of the exported entry are not all ret \$0x14:"; printf '%s\n' "$rets"; fail=1
  fi
fi

[ "$fail" -eq 0 ] && echo "Kandrel.dll checks passed"
exit "$fail"
