#!/usr/bin/env bash
# scripts/package.sh on Linux, from both Windows builds' zerlin-service.exe:
#   the release files (an MSI and a bare exe per architecture, SHA256SUMS) and each MSI's
#     tables: the version, the fixed upgrade code shared by both and a new product code per
#     build, the upgrade range, the order of the actions, the service, its registry values,
#     the program folder and registry view of its bitness, and nothing of the data;
#   signing with a throw-away code-signing certificate: both signatures verified by
#     osslsigncode, the exe inside the MSI the signed one; a time stamp from a local
#     RFC 3161 server;
#   refusals: wrong password, missing certificate, unreachable time-stamp server, no
#     program, a program of another version, a program of the other architecture.
#
#   tests/package/package_test.sh      ZERLIN_WIN_BUILD as for scripts/package.sh
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
declare -A exes=(
  [x64]=${ZERLIN_WIN_BUILD:-$repo/build/windows}/src/zerlin-service.exe
  [x86]=${ZERLIN_WIN_X86_BUILD:-$repo/build/windows-x86}/src/zerlin-service.exe
)
archs=(x64 x86)
work=$(mktemp -d /tmp/zerlin-package-test.XXXXXX)
out="$work/out.txt"
tsa_pid=""
cleanup() {
  [[ -n "$tsa_pid" ]] && kill "$tsa_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$repo/tests/checks.bash"

for arch in "${archs[@]}"; do
  [[ -f "${exes[$arch]}" ]] || { echo "FAIL: no ${exes[$arch]}; run scripts/build-windows.sh"; exit 1; }
done
version=$(sed -nE 's/^project\([^)]*VERSION ([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$repo/CMakeLists.txt")
IFS=. read -r major minor patch _ <<<"$version"
upgrade_below="$major.$minor.$((patch + 1))"
upgrade_code='{ADE7CA91-B5F2-4243-85D4-6C469B58DA5B}'   # never changes
msi_name() { echo "zerlin-service-$version-$1.msi"; }

# package NAME [VAR=VALUE...]: scripts/package.sh into $work/NAME with the variables set.
package() {
  local name=$1
  shift
  env "$@" ZERLIN_DIST="$work/$name" bash "$repo/scripts/package.sh" >"$out" 2>&1
}
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }

# --- unsigned: the release files --------------------------------------------------------------
t=$SECONDS
if package unsigned ZERLIN_SIGN_PFX= ZERLIN_SIGN_PASSWORD=secret; then
  pass "package.sh, unsigned ($((SECONDS - t)) s)"
else
  fail "package.sh, unsigned" "$out"
  exit 1
fi
dist="$work/unsigned"
if grep -q "UNSIGNED" "$out"; then pass "says it is unsigned"; else fail "no word of the missing signature" "$out"; fi
if [[ "$(ls "$dist" | LC_ALL=C sort | tr '\n' ' ')" == "SHA256SUMS $(msi_name x64) $(msi_name x86) zerlin-service-x64.exe zerlin-service-x86.exe " ]]; then
  pass "dist: an MSI and an exe per architecture, SHA256SUMS"
else
  ls -la "$dist" >"$out"
  fail "dist holds other files" "$out"
fi
if (cd "$dist" && sha256sum --strict -c SHA256SUMS) >"$out" 2>&1 && [[ $(wc -l <"$dist/SHA256SUMS") -eq 4 ]]; then
  pass "SHA256SUMS checks all four files"
else
  fail "SHA256SUMS" "$out" "$dist/SHA256SUMS"
fi
for arch in "${archs[@]}"; do
  exe=${exes[$arch]}
  mkdir -p "$work/extracted-$arch"
  if cmp -s "$exe" "$dist/zerlin-service-$arch.exe" &&
      msiextract -C "$work/extracted-$arch" "$dist/$(msi_name "$arch")" >"$out" 2>&1 &&
      cmp -s "$exe" "$(find "$work/extracted-$arch" -name zerlin-service.exe | head -n 1)"; then
    pass "$arch: the bare exe and the one in the MSI are the $arch build's"
  else
    fail "$arch: the packaged programs differ from the build's" "$out"
  fi
  if ! osslsigncode verify -in "$dist/zerlin-service-$arch.exe" >"$out" 2>&1; then
    pass "$arch: unsigned exe: no signature"
  else
    fail "$arch: unsigned exe verifies" "$out"
  fi
done

# --- the MSI's tables --------------------------------------------------------------------------
tab=$'\t'
for arch in "${archs[@]}"; do
msi="$dist/$(msi_name "$arch")"
exe=${exes[$arch]}
# TABLE<TAB>ROW: rows the package must hold, as msiinfo exports them.
expected_rows=(
  "Property${tab}ProductVersion${tab}$version"
  "Property${tab}UpgradeCode${tab}$upgrade_code"
  "Property${tab}ProductName${tab}Zerlin"
  "Property${tab}ALLUSERS${tab}1"
  # every earlier MAJOR.MINOR.PATCH, this one included, is replaced; a later one is found and refused
  "Upgrade${tab}$upgrade_code${tab}0.0.0${tab}$upgrade_below${tab}${tab}256${tab}${tab}ZERLIN_REPLACED_PRODUCT"
  "Upgrade${tab}$upgrade_code${tab}$upgrade_below${tab}${tab}${tab}258${tab}${tab}ZERLIN_NEWER_PRODUCT"
  "LaunchCondition${tab}NOT ZERLIN_NEWER_PRODUCT${tab}A newer version of Zerlin is already installed."
  "ServiceInstall${tab}Service${tab}KV_Zerlin${tab}KV_Zerlin${tab}16${tab}2${tab}1${tab}${tab}${tab}LocalSystem${tab}${tab}${tab}Program${tab}Kovrida Check Fiscal Service"
  # start on install; stop on install and removal; delete on install (a hand-installed one) and removal
  "ServiceControl${tab}ServiceControl${tab}KV_Zerlin${tab}171${tab}${tab}1${tab}Program"
  # deferred (0x400), as the system (0x800), exit code ignored (0x40), the installed file (18)
  "CustomAction${tab}ConfigureService${tab}3154${tab}ZerlinServiceExe${tab}configure${tab}"
  # the same with METRICS_DIR given: the monitoring file's folder into service.json
  "CustomAction${tab}ConfigureServiceMetrics${tab}3154${tab}ZerlinServiceExe${tab}configure --metrics-dir \"[METRICS_DIR]\"${tab}"
  # one of the two runs: without the property the setting is left as it is (an upgrade keeps it)
  "InstallExecuteSequence${tab}ConfigureService${tab}NOT REMOVE~=\"ALL\" AND NOT METRICS_DIR${tab}5850"
  "InstallExecuteSequence${tab}ConfigureServiceMetrics${tab}NOT REMOVE~=\"ALL\" AND METRICS_DIR${tab}5851"
  "CustomAction${tab}UseInstalledDir${tab}2099${tab}INSTALLDIR${tab}[ZERLIN_INSTALLED_DIR]${tab}"
  # the folder of the other build, when that one is installed: one over the other keeps it
  "CustomAction${tab}UseOtherBuildDir${tab}2099${tab}INSTALLDIR${tab}[ZERLIN_OTHER_BUILD_DIR]${tab}"
  "InstallExecuteSequence${tab}UseOtherBuildDir${tab}ZERLIN_OTHER_BUILD_DIR AND NOT INSTALLDIR${tab}991"
  "File${tab}ZerlinServiceExe${tab}Program${tab}zerlin-service.exe${tab}$(stat -c %s "$exe")${tab}${tab}${tab}512${tab}1"
  "CreateFolder${tab}UPDATERDIR${tab}UpdaterFolder"
)
registry_rows=(
  "SYSTEM\\CurrentControlSet\\Services\\KV_Zerlin${tab}FailureActions${tab}#x80510100000000000000000003000000140000000100000060EA00000100000060EA00000100000060EA0000"
  "SYSTEM\\CurrentControlSet\\Services\\KV_Zerlin${tab}FailureActionsOnNonCrashFailures${tab}#1"
  "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KV_Zerlin${tab}EventMessageFile${tab}#%[#ZerlinServiceExe]"
  "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KV_Zerlin${tab}TypesSupported${tab}#7"
  "Software\\Zerlin${tab}InstallDir${tab}[INSTALLDIR]"
)
for row in "${registry_rows[@]}"; do expected_rows+=("Registry${tab}2${tab}$row${tab}Program"); done
# The bitness: the program folder, the components' registry view (256: 64-bit), and the
# folder remembered in this build's view first, then in the other's (type 18: 64-bit).
if [[ $arch == x64 ]]; then
  expected_rows+=(
    "Directory${tab}INSTALLDIR${tab}ProgramFiles64Folder${tab}Zerlin"
    "RegLocator${tab}InstalledDir${tab}2${tab}Software\\Zerlin${tab}InstallDir${tab}18"
    "RegLocator${tab}OtherBuildDir${tab}2${tab}Software\\Zerlin${tab}InstallDir${tab}2"
    "LaunchCondition${tab}VersionNT64${tab}This package is for 64-bit Windows. On 32-bit Windows install $(msi_name x86)."
  )
  bits=256 template="x64;1033"
else
  expected_rows+=(
    "Directory${tab}INSTALLDIR${tab}ProgramFilesFolder${tab}Zerlin"
    "RegLocator${tab}InstalledDir${tab}2${tab}Software\\Zerlin${tab}InstallDir${tab}2"
    "RegLocator${tab}OtherBuildDir${tab}2${tab}Software\\Zerlin${tab}InstallDir${tab}18"
  )
  bits=0 template="Intel;1033"
fi
missing=0
for row in "${expected_rows[@]}"; do
  name=${row%%"$tab"*}
  want=${row#*"$tab"}
  # The Registry table's first column is a generated key.
  [[ "$name" == Registry ]] && got=$(table "$msi" Registry | cut -f2-) || got=$(table "$msi" "$name")
  grep -qxF -- "$want" <<<"$got" || { echo "    missing in $name: $want"; missing=1; }
done
if ((missing == 0)); then pass "$arch MSI tables: product, upgrade range, service, actions, registry values, bitness"; else fail "$arch MSI tables"; fi
if [[ "$(table "$msi" Component | cut -f4 | sort -u)" == "$bits" ]] &&
    msiinfo suminfo "$msi" | grep -qxF "Template: $template" &&
    { [[ $arch == x64 ]] || ! table "$msi" LaunchCondition | grep -q VersionNT64; }; then
  pass "$arch MSI: platform $template, every component of that bitness"
else
  fail "$arch MSI: platform or component bitness"
fi

# The package owns one file, the updater folder and nothing the service writes.
if [[ $(table "$msi" File | wc -l) -eq 1 && $(table "$msi" CreateFolder | wc -l) -eq 1 ]] &&
    ! table "$msi" Directory | cut -f3 | grep -qiE '(^|\|)(date|logs)$' &&
    [[ -z "$(table "$msi" RemoveFile 2>/dev/null)" ]]; then
  pass "$arch MSI owns no data: one file, one folder, no removal rules"
else
  fail "$arch MSI owns more than the program and the updater folder"
fi

# The actions in their places (wixl misplaces relative ones).
declare -A seq=()
while read -r action number; do seq[$action]=$number; done < <(table "$msi" InstallExecuteSequence | cut -f1,3)
order=(
  "AppSearch UseInstalledDir CostFinalize"
  "UseInstalledDir UseOtherBuildDir CostFinalize"
  "InstallValidate RemoveExistingProducts InstallInitialize"
  "InstallServices ConfigureService StartServices"
  "InstallServices ConfigureServiceMetrics StartServices"
)
ok=1
for triple in "${order[@]}"; do
  read -r a b c <<<"$triple"
  ((${seq[$a]:-0} < ${seq[$b]:-0} && ${seq[$b]:-0} < ${seq[$c]:-0})) ||
    { echo "    not in order: $a ${seq[$a]:-?} < $b ${seq[$b]:-?} < $c ${seq[$c]:-?}"; ok=0; }
done
if ((ok)); then pass "$arch actions in order: folder remembered, old product removed first, configure before start"; else fail "$arch action order"; fi
done

# One product in two builds: the same upgrade code, components of their own.
guids() { table "$1" Component | cut -f2 | sort; }
if [[ -z "$(comm -12 <(guids "$dist/$(msi_name x64)") <(guids "$dist/$(msi_name x86)"))" ]]; then
  pass "x64 and x86 MSIs share no component code"
else
  fail "a component code in both MSIs"
fi

# A second build: a new product code, the same upgrade code.
product_code() { table "$1" Property | sed -n 's/^ProductCode\t//p'; }
if package again; then
  first=$(product_code "$dist/$(msi_name x64)")
  second=$(product_code "$work/again/$(msi_name x64)")
  if [[ "$first" =~ ^\{[0-9A-F-]{36}\}$ && "$second" =~ ^\{[0-9A-F-]{36}\}$ && "$first" != "$second" ]] &&
      table "$work/again/$(msi_name x64)" Property | grep -qxF "UpgradeCode${tab}$upgrade_code"; then
    pass "second build: product code $second (was $first), same upgrade code"
  else
    fail "product codes: '$first' '$second'"
  fi
else
  fail "package.sh, second build" "$out"
fi

# --- signing -----------------------------------------------------------------------------------
# A throw-away code-signing certificate, its PKCS#12 file under a password with Cyrillic
# letters and blanks; another certificate that signed nothing.
password='пароль с пробелами'
certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" -keyout "$work/$2.key" -out "$work/$2.pem" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,$3" >>"$out" 2>&1
}
: >"$out"
certificate "Zerlin test signer" signer codeSigning && certificate "Someone else" other codeSigning &&
  certificate "Zerlin test TSA" tsa timeStamping &&
  openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -out "$work/signer.pfx" \
    -passout "pass:$password" >>"$out" 2>&1 || { fail "making the certificates" "$out"; exit 1; }

# A local RFC 3161 time-stamp server (openssl ts behind a small HTTP server).
cat >"$work/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa1
[ tsa1 ]
serial = $work/tsa.serial
crypto_device = builtin
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
echo 01 >"$work/tsa.serial"
python3 - "$work/tsa.cnf" >"$work/tsa.port" 2>"$work/tsa.log" <<'PY' &
import http.server, os, subprocess, sys, tempfile
config = sys.argv[1]
class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as d:
            q, r = os.path.join(d, "q.tsq"), os.path.join(d, "r.tsr")
            open(q, "wb").write(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", q, "-out", r],
                                  capture_output=True)
            if done.returncode:
                sys.stderr.write(done.stderr.decode())
                self.send_error(500)
                return
            reply = open(r, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
tsa_pid=$!
for _ in $(seq 50); do [[ -s "$work/tsa.port" ]] && break; sleep 0.1; done
tsa_url="http://127.0.0.1:$(cat "$work/tsa.port")/"

t=$SECONDS
if package signed ZERLIN_SIGN_PFX="$work/signer.pfx" ZERLIN_SIGN_PASSWORD="$password" \
    ZERLIN_SIGN_TIMESTAMP_URL="$tsa_url" && grep -q "signed with signer.pfx, time-stamped by $tsa_url" "$out"; then
  pass "package.sh, signed and time-stamped ($((SECONDS - t)) s)"
else
  fail "package.sh, signed" "$out" "$work/tsa.log"
fi
signed="$work/signed"
for arch in "${archs[@]}"; do
mkdir -p "$work/signed-extracted-$arch"
msiextract -C "$work/signed-extracted-$arch" "$signed/$(msi_name "$arch")" >/dev/null 2>&1
inner=$(find "$work/signed-extracted-$arch" -name zerlin-service.exe | head -n 1)
for file in "$signed/zerlin-service-$arch.exe" "$signed/$(msi_name "$arch")" "$inner"; do
  label=${file#"$work/"}
  if osslsigncode verify -in "$file" -CAfile "$work/signer.pem" -TSA-CAfile "$work/tsa.pem" >"$out" 2>&1 &&
      grep -q "Subject: /CN=Zerlin test signer" "$out" && grep -q "Timestamp Server Signature verification: ok" "$out"; then
    pass "$label: signature and time stamp verified"
  else
    fail "$label: verification" "$out"
  fi
  if ! osslsigncode verify -in "$file" -CAfile "$work/other.pem" -TSA-CAfile "$work/tsa.pem" >"$out" 2>&1; then
    pass "$label: not verified against another certificate"
  else
    fail "$label: verified against a certificate that did not sign it" "$out"
  fi
done
if cmp -s "$inner" "$signed/zerlin-service-$arch.exe" && (cd "$signed" && sha256sum -c SHA256SUMS) >"$out" 2>&1; then
  pass "signed $arch: the MSI holds the signed exe; SHA256SUMS of the signed files"
else
  fail "signed $arch: files differ" "$out"
fi
done

# --- refusals: no release files, a non-zero exit, the reason ------------------------------------
cp "${exes[x64]}" "$work/other-version.exe"
python3 - "$work/other-version.exe" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.find(struct.pack("<I", 0xFEEF04BD))
struct.pack_into("<I", data, at + 12, struct.unpack_from("<I", data, at + 12)[0] + 1)  # file version, low word
open(path, "wb").write(data)
PY
# NAME|WHAT THE OUTPUT SAYS|VARIABLES
refusals=(
  "wrong-password|signing zerlin-service.exe failed|ZERLIN_SIGN_PFX=$work/signer.pfx ZERLIN_SIGN_PASSWORD=wrong"
  "no-certificate|ZERLIN_SIGN_PFX: no file|ZERLIN_SIGN_PFX=$work/missing.pfx ZERLIN_SIGN_PASSWORD=$password"
  "no-time-stamp|signing zerlin-service.exe failed|ZERLIN_SIGN_PFX=$work/signer.pfx ZERLIN_SIGN_PASSWORD=$password ZERLIN_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/"
  "no-program|run scripts/build-windows.sh|ZERLIN_PACKAGE_EXE=$work/missing.exe"
  "other-version|CMakeLists.txt says $version|ZERLIN_PACKAGE_EXE=$work/other-version.exe"
  "no-x86-program|run scripts/build-windows.sh|ZERLIN_PACKAGE_EXE_X86=$work/missing.exe"
  "x64-as-x86|is a program for x64, not x86|ZERLIN_PACKAGE_EXE_X86=${exes[x64]}"
  "x86-as-x64|is a program for x86, not x64|ZERLIN_PACKAGE_EXE=${exes[x86]}"
  "not-a-program|cannot read the version|ZERLIN_PACKAGE_EXE_X86=$repo/CMakeLists.txt"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r name says vars <<<"$refusal"
  # The password has blanks: the variables are split on the blank before each NAME=.
  mapfile -t assignments < <(sed -E 's/ (ZERLIN_[A-Z_]+=)/\n\1/g' <<<"$vars")
  if ! package "$name" "${assignments[@]}" && grep -qF "$says" "$out" && [[ ! -e "$work/$name" ]]; then
    pass "refused: $name"
  else
    fail "not refused as expected: $name" "$out"
  fi
done

echo "package test: $failures failed step(s)"
((failures == 0))
