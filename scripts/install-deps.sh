#!/usr/bin/env bash
# Installs what building and testing Kestrova Offline Workspace needs on
# Debian 12. Safe to run again: it only installs what is missing.
#   scripts/install-deps.sh          build + test packages, npm packages of ui/
#   scripts/install-deps.sh --apt    Debian packages only
set -euo pipefail
cd "$(dirname "$0")/.."

build_pkgs=(
  cmake g++ make pkg-config
  nlohmann-json3-dev libgtest-dev libgmock-dev
  zlib1g-dev libminizip-dev libbrotli-dev libsecret-1-dev libsodium-dev
  libgtk-4-dev libwebkitgtk-6.0-dev
)
test_pkgs=(
  python3 unzip
  dbus-daemon gnome-keyring libglib2.0-bin
  xvfb xauth xdotool imagemagick x11-utils webkit2gtk-driver
  librsvg2-bin desktop-file-utils appstream
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  clang-16 libclang-rt-16-dev
  chromium fonts-dejavu-core
)
node_pkgs=()
command -v node >/dev/null 2>&1 || node_pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || node_pkgs+=(npm)

missing=()
for p in "${build_pkgs[@]}" "${test_pkgs[@]}" "${node_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--apt" ] && exit 0

# npm packages of the page and of the test drivers, from their lock files.
for dir in ui tests/e2e tests/shell; do
  if [ -f "$dir/package.json" ] && [ ! -f "$dir/node_modules/.package-lock.json" -o "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
