# Shared by the scripts: installs the Debian packages that are missing, and builds.
set -euo pipefail

PENWICK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The packages the build and the tests need.
PENWICK_PACKAGES=(cmake g++ make qt6-base-dev qt6-base-dev-tools libgl-dev)

# ensure_packages PKG...: installs those not installed yet (apt-get update once first).
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# build DIR [cmake options...]: configures once, then builds.
build() {
  local dir="$1"
  shift
  cmake -S "$PENWICK_ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
