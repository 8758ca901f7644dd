#!/usr/bin/env bash
# Remote reading speed on loopback: one ~1 GB object read through
# open_iohandle over http:// and https:// (1 MiB ranged GETs, kept-alive
# connection), the same file read locally, and curl taking the same 1 MiB
# ranges from the same server over one connection. Prints MB/s and our
# speed over curl's (above 1.00 means we are faster). Needs a build with
# -DQM_BENCH=ON; the test CA and server certificate are made for the run.
#   bench/remote_read_vs_curl.sh [build-dir]    (QM_REMOTE_READ_MB sets the size)
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/bench_common.sh"
bin=$(qm_bench_bin "$build" remote_read_bench)
qm_need curl openssl python3
mb=${QM_REMOTE_READ_MB:-1024}
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

head -c $(( mb * 1048576 )) /dev/urandom > "$work/object"
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 1 \
    -subj /CN=BenchCA -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr -subj /CN=bench
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > srv.ext
  openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile srv.ext -out srv.pem
) >/dev/null 2>&1

# HEAD and ranged GET over the file, HTTP/1.1 kept alive, plain and TLS.
python3 "$(dirname "$0")/../scripts/serve_ranges.py" "$work" --tls "$work/srv.pem" "$work/srv.key" > "$work/ports" &
server_pid=$!
for _ in $(seq 50); do [[ -s $work/ports ]] && break; sleep 0.1; done
read -r http_port https_port < "$work/ports"

ours() {  # NAME: seconds to read it through open_iohandle
  QM_REMOTE_READ_NAME=$1 SSL_CERT_FILE=$work/ca.pem "$bin" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["real_time"] / 1000)'
}
theirs() {  # URL: seconds for curl to take the same 1 MiB ranges over one connection
  local size=$(( mb * 1048576 )) first=0 config=$work/curl.cfg
  : > "$config"
  while (( first < size )); do
    (( first > 0 )) && echo next >> "$config"
    # every option per transfer: "next" starts each one afresh
    printf 'url = "%s"\nrange = "%d-%d"\noutput = "/dev/null"\ncacert = "%s"\nfail\n' \
      "$1" $first $(( first + 1048575 )) "$work/ca.pem" >> "$config"
    first=$(( first + 1048576 ))
  done
  local start end
  start=$(date +%s.%N)
  curl -sS -K "$config"
  end=$(date +%s.%N)
  python3 -c "print($end - $start)"
}

local_s=$(ours "$work/object")
http_s=$(ours "http://127.0.0.1:$http_port/object")
https_s=$(ours "https://127.0.0.1:$https_port/object")
curl_http_s=$(theirs "http://127.0.0.1:$http_port/object")
curl_https_s=$(theirs "https://127.0.0.1:$https_port/object")
python3 - "$mb" "$local_s" "$http_s" "$https_s" "$curl_http_s" "$curl_https_s" <<'PY'
import sys
mb = float(sys.argv[1]); local, http, https, chttp, chttps = map(float, sys.argv[2:])
rate = lambda s: mb * 1.048576 / s
print(f"{'read of ' + str(int(mb)) + ' MiB':28} {'MB/s':>8}")
for label, s in [("local file", local), ("ours, http://", http), ("ours, https://", https),
                 ("curl, http:// ranges", chttp), ("curl, https:// ranges", chttps)]:
    print(f"{label:28} {rate(s):8.0f}")
print(f"ours/curl speed: http {chttp / http:.2f}, https {chttps / https:.2f}; "
      f"http/local {local / http:.2f}")
PY
