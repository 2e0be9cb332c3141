#!/usr/bin/env bash
# The manual pages render without a warning from man, the AppStream metainfo
# passes appstreamcli, and the bash completion parses and completes; every
# option quillet-cli parses is in its --help, its manual page and the completion.
#   docs_test.sh BUILT_PACKAGING_DIR QUILLET_CLI
set -euo pipefail
built=$1
cli=$2
completion=$built/completion/quillet-cli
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
  appstreamcli validate --no-net "$built/org.quillet.quillet.metainfo.xml" || fail=1
else
  echo "appstreamcli is missing (Debian package appstream)"
  fail=1
fi
bash -n "$completion" || fail=1
# What the completion offers for the words given.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _quillet_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort | tr '\n' ' '
}
words=$(complete_words quillet-cli run --t)
if [ "$words" != "--tag --tap --tap-version --timeout --trace " ]; then
  echo "completion of 'run --t' gave: $words"
  fail=1
fi
[ "$(complete_words quillet-cli run --tap-version '')" = "13 14 " ] || { echo "no values for --tap-version"; fail=1; }
[ "$(complete_words quillet-cli run --junit -)" = "- " ] || { echo "--junit does not offer -"; fail=1; }
[ "$(complete_words quillet-cli call --list '')" = " " ] || { echo "call's --list offers words for its value"; fail=1; }
# Each option of each command: in --help, on the manual page, offered by the completion.
page=$(MANWIDTH=200 man -l "$built/man/quillet-cli.1" 2>/dev/null)
for command in run call merge-reports; do
  options=$("$cli" docs options $command)
  [ -n "$options" ] || { echo "no options for $command"; fail=1; }
  help=$("$cli" $command --help)
  offered=" $(complete_words quillet-cli $command -)"
  for option in $options; do
    grep -qe "$option\b" <<<"$help" || { echo "$command --help lacks $option"; fail=1; }
    grep -qe "$option\b" <<<"$page" || { echo "quillet-cli.1 lacks $option"; fail=1; }
    case $offered in *" $option "*) ;; *) echo "the completion of $command lacks $option"; fail=1 ;; esac
  done
done
exit $fail
