#!/usr/bin/env bash
# Makes PROGRAM's man page from its --help and --version with help2man, set
# for a terminal of 80 columns: left-aligned, and the long lists of choices
# ("{auto,esp8266,esp32,...}") allowed to break after each comma.
#
#   make_man_page.sh HELP2MAN PROGRAM SUMMARY OUTPUT.1.gz
set -euo pipefail
help2man=$1 program=$2 summary=$3 output=$4
page=${output%.gz}
# The man page needs only the program's output: no leak report, no display.
ASAN_OPTIONS=detect_leaks=0 DISPLAY= "$help2man" --no-info --no-discard-stderr --section=1 \
  --name="$summary" --output="$page.tmp" "$program"
perl -pe 's/^(\.TH .*)$/$1\n.ad l/; s/\{([^{}]*)\}/"{" . ($1 =~ s#,#,\\:#gr) . "}"/ge' "$page.tmp" >"$page"
rm -f "$page.tmp"
gzip -9nf "$page"
