# Shared by scripts/run and scripts/test: install what is missing, then build.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${MML_BUILD_DIR:-$ROOT/build}"

# Debian 12 packages the build and the tests need. The GUI tests and
# pictures need a font with Chinese and katakana (else boxes), a virtual X
# server for scripts/gallery and a session bus for the taskbar progress; the
# program loads Qt's own Chinese texts for its standard dialogs and menus.
MML_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  libicu-dev libssl-dev openssl libcurl4-openssl-dev zlib1g-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev qt6-base-dev
  python3 python3-openpyxl python3-cryptography unzip locales
  fonts-wqy-microhei xvfb xauth dbus-daemon qt6-translations-l10n
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=()
  for p in "${MML_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The JSON tests check that number text ignores a comma-decimal locale.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
      echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    fi
    as_root locale-gen >/dev/null
  fi
}

build_project() {
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Paths relative to the checkout, so a fresh clone elsewhere (as CI
    # makes) still finds what an earlier build compiled.
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
  fi
  cmake -S "$ROOT" -B "$BUILD" -G Ninja "${launcher[@]}" "$@" >/dev/null
  # MML_BUILD_TARGETS: only these targets (and what they need), else all.
  cmake --build "$BUILD" ${MML_BUILD_TARGETS:+--target $MML_BUILD_TARGETS}
}
