# Sourced by the packaging tests: a scratch folder ($scratch) and a server the
# test starts in the background (its process id in $server), both gone when
# the test ends, however it ends.
#   wait_for_port OUT   sets $port to the port the server's standard output
#                       OUT says it listens on; fails when the server ended,
#                       or had not said within 30 seconds
scratch=$(mktemp -d)
server=
cleanup_scratch() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup_scratch EXIT

wait_for_port() {
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)\r\?$/\1/p' "$1")
    [ -n "$port" ] && return 0
    kill -0 "$server" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
