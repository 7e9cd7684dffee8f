#!/usr/bin/env bash
# Peak memory of penwick-book on a file with one very large value: a CSV whose one quoted
# field (the name) holds SIZE MiB, imported from the file and from a pipe, then the book
# exported in each format. Each run's maximum resident set size is read from GNU time,
# against the target: three times the largest value plus 64 MiB.
# Usage: bench/formats_memory.sh BUILD_DIR [SIZE_MIB]   (default 200)
set -euo pipefail
tool="$1/penwick-book"
size_mib="${2:-200}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  printf 'Name,E-mail Address\r\n"'
  head -c $((size_mib << 20)) /dev/zero | tr '\0' N
  printf '",big@example.org\r\nAnn,ann@example.org\r\n'
} > "$work/large.csv"

target_kib=$(( (3 * size_mib + 64) * 1024 ))
peak() {  # peak KiB of the command, its output thrown away
  /usr/bin/time -f %M -o "$work/peak" "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat "$work/peak"
}
report() {
  printf '%-40s %8d MiB  (target %d MiB)\n' "$1" $(( $2 / 1024 )) $(( target_kib / 1024 ))
}

report "import of the CSV (a file)" "$(peak "$tool" --book "$work/book.htp" import "$work/large.csv")"
rm -f "$work/piped.htp"
report "import of the CSV (a pipe)" "$(peak sh -c 'cat "$1" | "$0" --book "$2" import -' "$tool" "$work/large.csv" "$work/piped.htp")"
for format in vcard csv ldif mutt; do
  report "export --format $format" "$(peak "$tool" --book "$work/book.htp" export --format "$format" "$work/out.$format")"
done
