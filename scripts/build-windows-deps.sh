#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross-build as static MinGW-w64
# libraries into a cached prefix: curl (Schannel), PCRE2 and pugixml from the
# Debian source packages, GoogleTest from /usr/src/googletest,
# and the header-only nlohmann/json and CLI11 from the Debian packages.
#
#   ZERLIN_WIN_ARCH    x64 (default) or x86: the Windows architecture built for
#   ZERLIN_WIN_PREFIX  the prefix (default /var/cache/zerlin-service/mingw64 for x64,
#                      .../mingw32 for x86)
#
# The prefix is rebuilt only when it is missing or was made by another version of
# this script or of cmake/mingw-w64.cmake. Sub-build output goes to a log file.
set -Eeuo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
script="$repo/scripts/build-windows-deps.sh"
case ${ZERLIN_WIN_ARCH:-x64} in
  x64) triple=x86_64-w64-mingw32 toolchain="$repo/cmake/mingw-w64.cmake" default_prefix=mingw64 ;;
  x86) triple=i686-w64-mingw32 toolchain="$repo/cmake/mingw-w64-i686.cmake" default_prefix=mingw32 ;;
  *) echo "windows deps: ZERLIN_WIN_ARCH is x64 or x86, not '$ZERLIN_WIN_ARCH'" >&2; exit 2 ;;
esac
prefix=${ZERLIN_WIN_PREFIX:-/var/cache/zerlin-service/$default_prefix}
cache=$(dirname "$prefix")
work="$prefix.build"         # sources and build trees, beside the prefix
downloads="$cache/debian-sources"
log="$work/build.log"
jobs=2

stamp_value=$(cat "$script" "$repo/cmake/mingw-w64.cmake" "$toolchain" | sha256sum | cut -d' ' -f1)
stamp_file="$prefix/.zerlin-stamp"

mkdir -p "$cache"
# Two builds at once would tear the prefix apart: the second waits for the first.
exec 9>"$cache/.lock-$(basename "$prefix")"
flock 9

if [[ -f "$stamp_file" && "$(cat "$stamp_file")" == "$stamp_value" ]]; then
  echo "windows deps: up to date in $prefix"
  exit 0
fi

started=$SECONDS
rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work" "$downloads"
: >"$log"

step_start=0
step() {
  step_start=$SECONDS
  printf 'windows deps: %-40s' "$1"
  echo "===== $1" >>"$log"
}
done_step() { echo " ok ($((SECONDS - step_start)) s)"; }
on_error() {
  local rc=$?
  echo " FAILED"
  echo "---- last lines of $log ----"
  tail -n 60 "$log"
  exit "$rc"
}
trap on_error ERR

run() { "$@" >>"$log" 2>&1; }

for tool in $triple-gcc-posix $triple-g++-posix cmake ninja dpkg-source; do
  command -v "$tool" >/dev/null || {
    echo "windows deps: $tool is missing; run scripts/setup.sh" >&2
    exit 1
  }
done

# --- Debian source packages -------------------------------------------------

have_deb_src() {
  grep -Eqs '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}

step "source entries"
if ! have_deb_src; then
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    # The same URIs, suites and components as the binary entries.
    sed -E 's/^([[:space:]]*)Types:.*/\1Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/zerlin-deb-src.sources
  else
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list |
      sed -E 's/^([[:space:]]*)deb([[:space:]])/\1deb-src\2/' >/etc/apt/sources.list.d/zerlin-deb-src.list
  fi
  run apt-get update
fi
done_step

packages=(curl pcre2 pugixml)
step "download ${packages[*]}"
cd "$downloads"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
fetch() {
  local name=$1
  run apt-get source --download-only "$name" && return 0
  # A mirror may list a security update whose sources it does not serve: take
  # the release's own version then.
  [[ -n "$codename" ]] && run apt-get source --download-only "$name/$codename"
}
# Source lists may be older than the entry: refresh them once when a fetch fails.
refreshed=0
for name in "${packages[@]}"; do
  if ! fetch "$name"; then
    if ((refreshed)); then false; fi
    refreshed=1
    run apt-get update
    fetch "$name"
  fi
done
cd "$work"
done_step

# The newest downloaded .dsc of each source package, unpacked under $work/src.
step "unpack"
versions=()
mkdir -p "$work/src"
for name in "${packages[@]}"; do
  dsc=$(ls -1 "$downloads/${name}"_*.dsc | sort -V | tail -n 1)
  version=${dsc##*/${name}_}
  versions+=("$name ${version%.dsc}")
  run dpkg-source --no-check -x "$dsc" "$work/src/$name"
done
src_curl=$work/src/curl
src_pcre2=$work/src/pcre2
src_pugixml=$work/src/pugixml
done_step

cmake_build() {
  local name=$1 src=$2
  shift 2
  run cmake -S "$src" -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZERLIN_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  run cmake --build "$work/build/$name" -j"$jobs"
  run cmake --install "$work/build/$name"
}

# --- PCRE2: 8-bit, UTF and Unicode properties, JIT ----------------------------
step "pcre2"
cmake_build pcre2 "$src_pcre2" \
  -DBUILD_STATIC_LIBS=ON -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
  -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
done_step

# --- pugixml ------------------------------------------------------------------
step "pugixml"
cmake_build pugixml "$src_pugixml" -DPUGIXML_BUILD_TESTS=OFF
done_step

# --- curl: HTTP(S) only, Schannel, nothing else --------------------------------
step "curl"
cmake_build curl "$src_curl" \
  -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
done_step

# --- GoogleTest and GoogleMock --------------------------------------------------
step "googletest"
cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
done_step

# --- header-only libraries from the Debian packages ------------------------------
step "nlohmann/json, CLI11"
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -a /usr/include/nlohmann "$prefix/include/"
cp -a /usr/include/CLI "$prefix/include/"
# Their config files find the headers relative to their own place.
cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
cp -a /usr/share/cmake/CLI11 "$prefix/share/cmake/"
done_step

echo "$stamp_value" >"$stamp_file"
trap - ERR
echo "windows deps: built in $((SECONDS - started)) s into $prefix (log: $log)"
for v in "${versions[@]}"; do echo "  $v"; done
echo "  googletest $(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo '?')"
