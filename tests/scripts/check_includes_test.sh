#!/usr/bin/env bash
# scripts/check-includes passes the tree as it is and fails, naming the file and line, on each
# kind of forbidden include planted into a copy of it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$root/scripts/check-includes" "$root" || { echo "FAIL: the tree itself breaks the rule"; exit 1; }

# file to plant into | include planted | what the message must name
cases=(
  "host/platform/executable_path.h|app/services/vpn_service.h|a floor up"
  "app/services/vpn_service.cpp|window/main_window.h|a floor up"
  "app/services/traffic_service.cpp|app/pages/home_page.h|a floor up"
  "app/utils/traffic_format.cpp|app/services/traffic_service.h|a floor up"
  "app/account_api/common_dao.cpp|app/services/app_config_service.h|a floor up"
  "app/utils/app_paths.cpp|app/logging/logger_service.h|a floor up"
  "app/models/api_singbox_config_model.cpp|app/utils/errors.h|include each other"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r file include what <<<"$c"
  rm -rf "$work/tree"; mkdir "$work/tree"
  (cd "$root" && cp -r --parents host app window cli "$work/tree/")
  # For the circle: a same-floor folder that already includes the one planted into.
  [ "$what" = "include each other" ] && printf '#include "app/models/api_singbox_config_model.h"\n' >>"$work/tree/app/utils/errors.cpp"
  printf '#include "%s"\n' "$include" >>"$work/tree/$file"
  out=$("$root/scripts/check-includes" "$work/tree"); code=$?
  if [ $code -ne 1 ] || ! grep -q "$file" <<<"$out" || ! grep -q "$what" <<<"$out"; then
    echo "FAIL: $file including $include: exit $code, output: $out"; failed=1
  fi
done
[ $failed -eq 0 ] && echo "PASS"
exit $failed
