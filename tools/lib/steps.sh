# Steps of a long command, each told as it starts and timed; a table of the
# steps and their times at the end, or at the step that failed. Sourced by
# tools/test-all: `step NAME COMMAND...` runs COMMAND; `steps_done` prints the
# table. A failing step prints the table so far and exits with its status.

steps_names=()
steps_times=()
steps_started=$SECONDS

steps_table() {
  local i
  echo "${steps_prefix:-steps}: the steps and their times:" >&2
  for i in "${!steps_names[@]}"; do
    printf '  %5ss  %s\n' "${steps_times[$i]}" "${steps_names[$i]}" >&2
  done
  printf '  %5ss  in all\n' "$((SECONDS - steps_started))" >&2
}

step() {
  local name=$1
  shift
  echo "${steps_prefix:-steps}: [$((${#steps_names[@]} + 1))] $name ..." >&2
  local start=$SECONDS status=0
  "$@" || status=$?
  steps_names+=("$name")
  steps_times+=("$((SECONDS - start))")
  if [[ $status -ne 0 ]]; then
    steps_names[-1]="$name (FAILED, status $status)"
    steps_table
    exit "$status"
  fi
}

steps_done() { steps_table; }
