#!/usr/bin/env bash
# The release files of both Windows builds, in dist/:
#   zerlin-service-VERSION-x64.msi   the Windows Installer package of the 64-bit program
#   zerlin-service-VERSION-x86.msi   the same for the 32-bit program (packaging/zerlin-service.wxs)
#   zerlin-service-x64.exe           the bare programs, for installing by hand (as
#   zerlin-service-x86.exe             zerlin-service.exe)
#   SHA256SUMS                       the checksums of all four
# VERSION is the program's, from the top CMakeLists.txt; each exe must carry the same,
# and be built for its architecture.
#
#   scripts/package.sh
#   ZERLIN_WIN_BUILD           the 64-bit build folder (default build/windows)
#   ZERLIN_WIN_X86_BUILD       the 32-bit build folder (default build/windows-x86)
#   ZERLIN_PACKAGE_EXE         the 64-bit program (default $ZERLIN_WIN_BUILD/src/zerlin-service.exe)
#   ZERLIN_PACKAGE_EXE_X86     the 32-bit program (default $ZERLIN_WIN_X86_BUILD/src/zerlin-service.exe)
#   ZERLIN_DIST                the output folder (default dist)
#   ZERLIN_SIGN_PFX            a PKCS#12 file with the code-signing certificate and its key:
#                              the exe and the MSI are signed (Authenticode, SHA-256)
#   ZERLIN_SIGN_PASSWORD       the PKCS#12 file's password
#   ZERLIN_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server for the signatures
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
declare -A exes=(
  [x64]=${ZERLIN_PACKAGE_EXE:-${ZERLIN_WIN_BUILD:-$repo/build/windows}/src/zerlin-service.exe}
  [x86]=${ZERLIN_PACKAGE_EXE_X86:-${ZERLIN_WIN_X86_BUILD:-$repo/build/windows-x86}/src/zerlin-service.exe}
)
archs=(x64 x86)
dist=${ZERLIN_DIST:-$repo/dist}
pfx=${ZERLIN_SIGN_PFX:-}
timestamp_url=${ZERLIN_SIGN_TIMESTAMP_URL:-}

die() { echo "package: $*" >&2; exit 1; }

for tool in wixl osslsigncode sha256sum python3; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/setup.sh"
done
for arch in "${archs[@]}"; do
  [[ -f "${exes[$arch]}" ]] || die "no ${exes[$arch]}; run scripts/build-windows.sh (x86: ZERLIN_WIN_ARCH=x86)"
done
[[ -z "$pfx" || -f "$pfx" ]] || die "ZERLIN_SIGN_PFX: no file $pfx"

version=$(sed -nE 's/^project\([^)]*VERSION ([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$repo/CMakeLists.txt")
[[ -n "$version" ]] || die "no four-part version in project() of CMakeLists.txt"
IFS=. read -r major minor build_no _ <<<"$version"
# The installer compares three fields: every MAJOR.MINOR.BUILD.x replaces another.
upgrade_below="$major.$minor.$((build_no + 1))"

# The package's version is the program's: the exe's version resource must agree, and
# its PE header must name the package's machine.
for arch in "${archs[@]}"; do
  exe=${exes[$arch]}
  read -r exe_machine exe_version < <(python3 - "$exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
if data[:2] != b"MZ" or len(data) < 0x40:
    sys.exit("not a Windows program")
pe = struct.unpack_from("<I", data, 0x3C)[0]
if data[pe:pe + 4] != b"PE\0\0":
    sys.exit("not a Windows program")
machine = {0x8664: "x64", 0x14C: "x86"}.get(struct.unpack_from("<H", data, pe + 4)[0], "other")
at = data.find(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO
if at < 0:
    sys.exit("no version resource")
ms, ls = struct.unpack_from("<II", data, at + 8)
print(machine, f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
) && [[ -n "${exe_version:-}" ]] || die "cannot read the version of $exe"
  [[ "$exe_machine" == "$arch" ]] || die "$exe is a program for $exe_machine, not $arch"
  [[ "$exe_version" == "$version" ]] || die "$exe is version $exe_version, CMakeLists.txt says $version"
done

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

files=()
for arch in "${archs[@]}"; do
  # Each build in a folder of its own: the MSI installs the program as zerlin-service.exe.
  mkdir "$work/$arch"
  cp "${exes[$arch]}" "$work/$arch/zerlin-service.exe"
  [[ -n "$pfx" ]] && sign "$work/$arch/zerlin-service.exe"
  msi="zerlin-service-$version-$arch.msi"
  # wixl takes a relative source path only (from the working folder).
  (cd "$work/$arch" && wixl -a "$arch" -D Arch="$arch" -D Version="$version" -D UpgradeBelow="$upgrade_below" \
    -D Exe=zerlin-service.exe -o "$work/$msi" "$repo/packaging/zerlin-service.wxs") >"$work/wixl.log" 2>&1 ||
    { cat "$work/wixl.log" >&2; die "wixl failed for $arch"; }
  [[ -n "$pfx" ]] && sign "$work/$msi"
  cp "$work/$arch/zerlin-service.exe" "$work/zerlin-service-$arch.exe"
  files+=("$msi" "zerlin-service-$arch.exe")
done

mkdir -p "$dist"
rm -f "$dist"/zerlin-service-*.msi "$dist"/zerlin-service*.exe "$dist/SHA256SUMS"
for f in "${files[@]}"; do cp "$work/$f" "$dist/"; done
(cd "$dist" && sha256sum "${files[@]}" >SHA256SUMS)

if [[ -n "$pfx" ]]; then
  echo "package: signed with $(basename "$pfx")${timestamp_url:+, time-stamped by $timestamp_url}"
else
  echo "package: UNSIGNED (set ZERLIN_SIGN_PFX and ZERLIN_SIGN_PASSWORD to sign)"
fi
echo "package: version $version in $dist: ${files[*]} SHA256SUMS"
