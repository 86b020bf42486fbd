#!/usr/bin/env bash
# The whole removal on a sandbox machine, as the main job runs it: make, install (product type N), plant
# the canaries, remove with the real uninstaller, restart, and check the step trace, the call journal,
# the inventory before and after, and the canaries.
#
#   removal.sh SOURCE_DIR BUILD_DIR PRODUCT_TYPE [windows=xp|7|10] [interactive] [firewall=STATE]
#
# With "windows=..." the sandbox machine has that personality (default 10). With "interactive" the removal
# goes through the dialog: the skin module's confirmation is answered yes and the restart question No.
# With "firewall=STATE" (stopped, demand or disabled) the machine's firewall service is put in that state
# after the install, before the removal.
set -euo pipefail
source_dir=$1
build_dir=$2
product_type=$3
shift 3
mode=()
firewall=running
windows=10
name=type$product_type
for option in "$@"; do
    case $option in
        windows=xp | windows=7 | windows=10) windows=${option#windows=} ;;
        interactive) mode=(--interactive) ;;
        firewall=running | firewall=stopped | firewall=demand | firewall=disabled) firewall=${option#firewall=} ;;
        *) echo "removal.sh: unknown option $option" >&2; exit 2 ;;
    esac
    name+=-${option//=/-}
done
sandbox=$build_dir/e2e/$name
tool=$source_dir/scripts/sandbox

cleanup() { "$tool" destroy "$sandbox" >/dev/null 2>&1 || true; }
trap cleanup EXIT
step() { printf '\n-- %s\n' "$*"; }

[ ! -e "$sandbox" ] || "$tool" destroy "$sandbox" >/dev/null
mkdir -p "$(dirname "$sandbox")"

step "make"
"$tool" make "$sandbox" --windows "$windows" --drive D:fixed --drive E:removable
step "install (product type $product_type)"
"$tool" install "$sandbox" --product-type "$product_type"
step "canaries"
python3 "$source_dir/testkit/canaries/canaries.py" plant "$sandbox"
"$tool" inventory "$sandbox" --json >"$sandbox/inventory-installed.json"
if [ "$firewall" != running ]; then
    step "firewall service: $firewall"
    "$tool" firewall "$sandbox" "$firewall"
fi
step "remove"
"$tool" remove "$sandbox" "${mode[@]}"
# The uninstaller's exit status, as the removal tool received it: removed (0), or removed with items left
# to the restart (3010).
removal_status=$(tr -d '\r' <"$sandbox/remove.log" | sed -n 's/.*exit status \([0-9]*\)$/\1/p' | tail -n 1)
echo "the uninstaller's exit status: ${removal_status:-(none)}"
"$tool" firewall "$sandbox" | tee "$sandbox/firewall-after.txt"
"$tool" inventory "$sandbox" --json >"$sandbox/inventory-removed.json"
step "restart"
"$tool" restart "$sandbox"
"$tool" inventory "$sandbox" --json >"$sandbox/inventory-restarted.json"

step "checks"
status=0
case $removal_status in
    0 | 3010) ;;
    *) echo "the removal did not report success: exit status ${removal_status:-(none)}"; status=1 ;;
esac
python3 "$source_dir/testkit/canaries/canaries.py" check "$sandbox" || status=1
python3 "$source_dir/tests/e2e/check_removal.py" --product-type "$product_type" --sandbox "$sandbox" \
    --capabilities "$source_dir/testkit/inventory/capabilities.tsv" --firewall-state "$firewall" \
    --windows "$windows" "${mode[@]}" ||
    status=1
exit $status
