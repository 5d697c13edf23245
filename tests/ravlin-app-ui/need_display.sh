# Sourced by the shell window tests: without a display they skip (77), or
# fail when CI=true or RAVLIN_REQUIRE_GUI=1.
if [ -z "${DISPLAY:-}" ]; then
  if [ "${CI:-}" = true ] || [ "${RAVLIN_REQUIRE_GUI:-}" = 1 ]; then
    echo "no display in CI (run under xvfb-run -a)"
    exit 1
  fi
  echo "skipped: no display"
  exit 77
fi
