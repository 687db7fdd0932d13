#!/usr/bin/env bash
# The install script against stand-ins for dpkg-query, sudo and apt-get: with every package
# present it runs nothing and prints nothing; with one missing, or ngtcp2 too old, it installs.
set -euo pipefail
script="$1/scripts/install-deps.sh"
fakes=$(mktemp -d)
trap 'rm -rf "$fakes"' EXIT

cat >"$fakes/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
package="${*: -1}"
[ "$package" = "${MISSING:-}" ] && exit 1
case "$package" in
  libngtcp2*) echo "installed ${NGTCP2_VERSION:-1.11.0-1~bpo12+1}" ;;
  *) echo "installed 1.0-1" ;;
esac
FAKE
for tool in sudo apt-get; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s/calls"\n' "$tool" "$fakes" >"$fakes/$tool"
done
chmod +x "$fakes"/*

run() {
  rm -f "$fakes/calls"
  PATH="$fakes:$PATH" bash "$script" >"$fakes/out" 2>&1
}

fail() { echo "FAIL: $*"; cat "$fakes/out"; exit 1; }

run
[ ! -s "$fakes/out" ] || fail "printed something with every package present"
[ ! -e "$fakes/calls" ] || fail "ran $(cat "$fakes/calls") with every package present"

for case in "MISSING=libopus-dev" "MISSING=libngtcp2-crypto-gnutls-dev" "NGTCP2_VERSION=0.12.1-1"; do
  export "${case?}"
  run || true
  grep -q . "$fakes/calls" 2>/dev/null || fail "$case: nothing was installed"
  unset MISSING NGTCP2_VERSION
done
echo "ok"
