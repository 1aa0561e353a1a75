# Sourced by the test scripts.
#
# run_limited LIMIT COMMAND...: runs a command in a session of its own. One still running after
# LIMIT seconds has its processes listed and is ended with all of them (status 137), so a hang
# fails and says where, instead of holding up the whole run.
run_limited() {
  local limit=$1
  shift
  setsid "$@" &
  local pid=$!
  (
    sleep "$limit" >/dev/null 2>&1
    if kill -0 "$pid" 2>/dev/null; then
      echo "STILL RUNNING after ${limit} s: $*; its processes:"
      ps -s "$pid" -o pid,ppid,etimes,stat,wchan:24,args
      kill -KILL -- "-$pid" 2>/dev/null
    fi
  ) &
  local watchdog=$!
  wait "$pid"
  local status=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  return $status
}
