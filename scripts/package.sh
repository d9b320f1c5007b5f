#!/usr/bin/env bash
# The release files of the Windows build, in dist/:
#   zerlin-service-VERSION-x64.msi   the Windows Installer package (packaging/zerlin-service.wxs)
#   zerlin-service.exe               the bare program, for installing by hand
#   SHA256SUMS                       the checksums of both
# VERSION is the program's, from the top CMakeLists.txt; the exe must carry the same.
#
#   scripts/package.sh
#   ZERLIN_WIN_BUILD           the Windows build folder (default build/windows)
#   ZERLIN_PACKAGE_EXE         the program to package (default $ZERLIN_WIN_BUILD/src/zerlin-service.exe)
#   ZERLIN_DIST                the output folder (default dist)
#   ZERLIN_SIGN_PFX            a PKCS#12 file with the code-signing certificate and its key:
#                              the exe and the MSI are signed (Authenticode, SHA-256)
#   ZERLIN_SIGN_PASSWORD       the PKCS#12 file's password
#   ZERLIN_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server for the signatures
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZERLIN_WIN_BUILD:-$repo/build/windows}
exe=${ZERLIN_PACKAGE_EXE:-$build/src/zerlin-service.exe}
dist=${ZERLIN_DIST:-$repo/dist}
pfx=${ZERLIN_SIGN_PFX:-}
timestamp_url=${ZERLIN_SIGN_TIMESTAMP_URL:-}

die() { echo "package: $*" >&2; exit 1; }

for tool in wixl osslsigncode sha256sum python3; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/setup.sh"
done
[[ -f "$exe" ]] || die "no $exe; run scripts/build-windows.sh"
[[ -z "$pfx" || -f "$pfx" ]] || die "ZERLIN_SIGN_PFX: no file $pfx"

version=$(sed -nE 's/^project\([^)]*VERSION ([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$repo/CMakeLists.txt")
[[ -n "$version" ]] || die "no four-part version in project() of CMakeLists.txt"
IFS=. read -r major minor build_no _ <<<"$version"
# The installer compares three fields: every MAJOR.MINOR.BUILD.x replaces another.
upgrade_below="$major.$minor.$((build_no + 1))"

# The package's version is the program's: the exe's version resource must agree.
exe_version=$(python3 - "$exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO
if at < 0:
    sys.exit("no version resource")
ms, ls = struct.unpack_from("<II", data, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
) || die "cannot read the version of $exe"
[[ "$exe_version" == "$version" ]] || die "$exe is version $exe_version, CMakeLists.txt says $version"

work=$(mktemp -d /tmp/zerlin-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Signs $1 in place. The password goes through a pipe, not the command line.
sign() {
  local args=(sign -pkcs12 "$pfx" -readpass - -h sha256 -n "KV_Zerlin" -in "$1" -out "$1.signed")
  [[ -n "$timestamp_url" ]] && args+=(-ts "$timestamp_url")
  printf '%s' "${ZERLIN_SIGN_PASSWORD:-}" | osslsigncode "${args[@]}" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; die "signing $(basename "$1") failed"; }
  mv "$1.signed" "$1"
}

cp "$exe" "$work/zerlin-service.exe"
[[ -n "$pfx" ]] && sign "$work/zerlin-service.exe"

msi="zerlin-service-$version-x64.msi"
# wixl takes a relative source path only (from the working folder).
(cd "$work" && wixl -a x64 -D Version="$version" -D UpgradeBelow="$upgrade_below" -D Exe=zerlin-service.exe \
  -o "$msi" "$repo/packaging/zerlin-service.wxs") >"$work/wixl.log" 2>&1 ||
  { cat "$work/wixl.log" >&2; die "wixl failed"; }
[[ -n "$pfx" ]] && sign "$work/$msi"

mkdir -p "$dist"
rm -f "$dist"/zerlin-service-*.msi "$dist/zerlin-service.exe" "$dist/SHA256SUMS"
cp "$work/$msi" "$work/zerlin-service.exe" "$dist/"
(cd "$dist" && sha256sum "$msi" zerlin-service.exe >SHA256SUMS)

if [[ -n "$pfx" ]]; then
  echo "package: signed with $(basename "$pfx")${timestamp_url:+, time-stamped by $timestamp_url}"
else
  echo "package: UNSIGNED (set ZERLIN_SIGN_PFX and ZERLIN_SIGN_PASSWORD to sign)"
fi
echo "package: version $version in $dist: $msi, zerlin-service.exe, SHA256SUMS"
