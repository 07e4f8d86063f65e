#!/usr/bin/env bash
# Fails when a folder includes a header of a folder above it.  The folders
# form layers, lowest first; a folder may include its own headers and those
# of lower layers, never those of a folder beside it or above it:
#   platform/text < ini < ui < ado < cell < office      (stand-ins)
#   < dblib, archive < sheet, preview < summaryexport, workbook
#   < statout, tools < quillon < demo
# platform/testsupport serves the tests of every folder and is not a layer.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

{ git ls-files; echo "--includes--"; git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- '*.h' '*.cpp' '*.c'; } |
awk '
BEGIN {
  n = split("platform/text:1 platform/ini:2 platform/ui:3 platform/ado:4 platform/cell:5 platform/office:6 " \
            "dblib:10 archive:10 sheet:11 preview:11 summaryexport:12 workbook:12 " \
            "statout:13 tools:13 quillon:14 demo:15", pairs, " ")
  for (i = 1; i <= n; i++) { split(pairs[i], kv, ":"); layer[kv[1]] = kv[2] }
  status = 0
}
function folder(p,   parts) {
  split(p, parts, "/")
  return parts[1] == "platform" ? parts[1] "/" parts[2] : parts[1]
}
# Collapses "a/b/../c" to "a/c".
function normal(p,   parts, n, out, i, k) {
  n = split(p, parts, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "..") k--; else if (parts[i] != "." && parts[i] != "") out[++k] = parts[i]
  }
  p = out[1]; for (i = 2; i <= k; i++) p = p "/" out[i]
  return p
}
$0 == "--includes--" { reading = 1; next }
!reading { exists[$0] = 1; next }
{
  file = $0; sub(/:.*/, "", file)
  inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
  dir = file; sub(/\/[^\/]*$/, "", dir)
  # Resolved as the compiler does: beside the file, from the source root,
  # then from platform/ (its include directory).
  if (normal(dir "/" inc) in exists) target = normal(dir "/" inc)
  else if (inc in exists) target = inc
  else if (("platform/" inc) in exists) target = "platform/" inc
  else next
  from = folder(file); to = folder(target)
  if (from == to || !(from in layer) || !(to in layer)) next
  if (layer[to] >= layer[from]) { print file " includes " target ": " from " may not use " to; status = 1 }
}
END {
  if (status == 0) print "folder layers: no include from a folder to one beside or above it"
  exit status
}'
