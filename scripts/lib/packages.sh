# ensure_packages PKG...: installs the Debian packages that are missing when
# run as root; otherwise names them and fails, so nothing is skipped silently.
# ensure_packages_or_skip PKG...: the same, but returns 1 (after saying what is
# skipped) instead of failing when they cannot be installed.

# What configuring and building the default preset needs: the compiler and
# CMake, the host's libraries, and GoogleTest and Python, which its
# configure looks for because the preset builds the tests as well.
BUILD_PACKAGES=(cmake g++ make pkg-config libsqlite3-dev libcli11-dev libssl-dev libcpp-httplib-dev libpq-dev
  libtomlplusplus-dev libpcre2-dev libcurl4-openssl-dev libsystemd-dev prometheus-cpp-dev libsodium-dev libgtest-dev
  libgmock-dev python3)
missing_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  echo "${missing[@]:-}"
}

install_packages() {
  local missing=("$@")
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them, or: sudo apt-get install ${missing[*]})" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    dpkg --print-foreign-architectures | grep -q i386 || dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || true
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

ensure_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  # shellcheck disable=SC2086
  install_packages $missing || exit 1
}

ensure_packages_or_skip() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  # shellcheck disable=SC2086
  install_packages $missing && return 0
  echo "SKIPPED: needs ${missing}" >&2
  return 1
}
