# Shared by the scripts: the Debian packages each build needs, and the builds themselves
# (CMakePresets.json's presets). Sourced with the repository's root as the working folder.

LINUX_PACKAGES="cmake ninja-build g++ pkg-config libgtest-dev nlohmann-json3-dev libxxhash-dev
  libtag1-dev strace ffmpeg python3-mutagen"
WINDOWS_PACKAGES="g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine64 googletest"
# The fuzz targets: clang and its libFuzzer runtime.
FUZZ_PACKAGES="clang libclang-rt-14-dev"
# Running 32-bit Windows programs needs Debian's 32-bit Wine (about 730 MB, architecture i386).
WINDOWS_32_PACKAGES="wine32:i386"

# Installs the packages named in $@ that are missing (as root), or says how to. A package of
# another architecture (name:i386) has that architecture added first.
need_packages() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing:$missing"
    case "$missing" in *:i386*) dpkg --add-architecture i386 ;; esac
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
  else
    echo "Missing Debian packages. Install them with:" >&2
    case "$missing" in
      *:i386*) echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2 ;;
    esac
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

# Cross-builds the 32-bit Windows programs and tests into build-windows-32/; with "run", the
# 32-bit Wine that runs them too.
build_windows_32() {
  need_packages $LINUX_PACKAGES $WINDOWS_PACKAGES || return
  if [ "${1:-}" = run ]; then need_packages $WINDOWS_32_PACKAGES || return; fi
  build_preset windows-32
}
