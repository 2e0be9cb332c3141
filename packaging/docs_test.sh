#!/usr/bin/env bash
# The manual pages render without a warning from man, the AppStream metainfo
# passes appstreamcli, and the bash completion parses and completes.
#   docs_test.sh BUILT_PACKAGING_DIR SOURCE_PACKAGING_DIR
set -euo pipefail
built=$1
src=$2
fail=0
for page in quillet quillet-cli quillet-devserver quillet-contextd; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$built/man/$page.1" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "$page.1: $warnings"
    fail=1
  fi
  if ! MANWIDTH=80 man -l "$built/man/$page.1" 2>/dev/null | grep -q "^NAME"; then
    echo "$page.1 has no NAME section"
    fail=1
  fi
done
# The page tells the same exit statuses as the program's help.
for status in "4    nothing to run" "128+N"; do
  grep -q -- "${status%% *}" "$built/man/quillet-cli.1" || { echo "quillet-cli.1 lacks status ${status%% *}"; fail=1; }
done
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$built/org.quillet.Quillet.metainfo.xml" || fail=1
else
  echo "appstreamcli is missing (Debian package appstream)"
  fail=1
fi
bash -n "$src/completion/quillet-cli" || fail=1
# What the completion offers after "quillet-cli run --t".
words=$(bash -c '
  source "$1"
  COMP_WORDS=(quillet-cli run --t); COMP_CWORD=2
  _quillet_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$src/completion/quillet-cli" | sort | tr '\n' ' ')
if [ "$words" != "--tag --tap --tap-version --timeout --trace " ]; then
  echo "completion of 'run --t' gave: $words"
  fail=1
fi
exit $fail
