# timed LABEL COMMAND...: runs COMMAND and adds "LABEL N s" to the step's times=() array, which
# the step prints at its end.
times=()
timed() {
  local label=$1 start=$SECONDS
  shift
  "$@"
  times+=("${label} $((SECONDS - start)) s")
}
