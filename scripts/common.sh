# Shared by the scripts: the Debian packages each build needs, and the builds themselves
# (CMakePresets.json's presets). Sourced with the repository's root as the working folder.

LINUX_PACKAGES="cmake ninja-build g++ pkg-config libgtest-dev nlohmann-json3-dev libxxhash-dev libtag1-dev strace
  ffmpeg python3-mutagen"
WINDOWS_PACKAGES="g++-mingw-w64-x86-64 mingw-w64-tools wine64 googletest"

# Installs the packages named in $@ that are missing (as root), or says how to.
need_packages() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing:$missing"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
  fi
}

# Runs "$@" with its output held back, and shows it (on standard error) only if it fails.
quietly() {
  log=$(mktemp)
  if ("$@") >"$log" 2>&1; then
    rm -f "$log"
  else
    status=$?
    cat "$log" >&2
    rm -f "$log"
    return $status
  fi
}

# Configures and builds preset $1.
build_preset() {
  cmake --preset "$1" && cmake --build --preset "$1"
}

# Builds the Linux programs and tests into build/.
build_linux() {
  need_packages $LINUX_PACKAGES && build_preset linux
}

# Builds them again into build-sanitize/, with AddressSanitizer and UndefinedBehaviorSanitizer
# (-O1 with line tables only: quick to compile, and findings still name file and line); any
# finding fails the test that meets it.
build_sanitized() {
  need_packages $LINUX_PACKAGES && build_preset sanitize
}

# Cross-builds the Windows programs and tests into build-windows/ (after build_linux, whose
# programs the Windows tests compare with and whose player-library makes libraries).
build_windows() {
  need_packages $LINUX_PACKAGES $WINDOWS_PACKAGES && build_preset windows
}
