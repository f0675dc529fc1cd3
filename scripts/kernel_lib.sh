# Shared by the kernel tests (scripts/kernel_test, scripts/kernel_usb_test):
# the checks for what they need, the guest's initramfs, radsims on host
# pseudo-terminals, the boot, the watch of the guest's "KT" marks, and the
# checks of radsim's transcript. Sourced, with top= and bin= set.

skip() { echo "$test_name: skipped: $*"; exit 77; }
failures=0
fail() { echo "$test_name: FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "$test_name: ok: $*"; }

need_guest_tools() {
  qemu=$(command -v qemu-system-x86_64 || true)
  [ -n "$qemu" ] || skip "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
  kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$kernel" ] && [ -r "$kernel" ] || skip "no readable kernel image /boot/vmlinuz-* (Debian package linux-image-amd64)"
  busybox=""
  for b in /bin/busybox /usr/bin/busybox; do
    if [ -x "$b" ] && ! ldd "$b" >/dev/null 2>&1; then busybox=$b; break; fi
  done
  [ -n "$busybox" ] || skip "no static busybox (Debian package busybox-static)"
  for c in cpio gzip; do
    command -v "$c" >/dev/null || skip "$c is not installed"
  done
}

# The work folder, and the processes to end with it: every radsim and QEMU
# started through start_radsim and boot_guest, by their ids.
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-test.XXXXXX")
started=""
cleanup() {
  for p in $started; do kill "$p" 2>/dev/null || true; done
  for p in $started; do wait "$p" 2>/dev/null || true; done
  if [ -n "${KERNEL_TEST_KEEP:-}" ]; then
    echo "$test_name: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# make_initramfs INIT PROGRAM... [-- MODULE...]: busybox, the programs with
# their shared libraries, kpz.ovr and RADIO1, INIT as /init, and the kernel
# modules named (from the running kernel's folder, with their relative paths).
make_initramfs() {
  init=$1
  shift
  root=$work/root
  mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" \
    "$root/radio/bin" "$root/radio/work" "$root/modules"
  cp "$busybox" "$root/bin/busybox"
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    cp "$bin/$1" "$root/radio/bin/$1"
    # Each shared library at the path the loader looks for it, and the loader.
    ldd "$bin/$1" | awk '/=> \//{print $3} /^[ \t]*\/.*ld-linux/{print $1}' | while read -r lib; do
      mkdir -p "$root$(dirname "$lib")"
      [ -e "$root$lib" ] || cp -L "$lib" "$root$lib"
    done
    shift
  done
  [ $# -gt 0 ] && shift
  release=$(basename "$kernel" | sed 's/^vmlinuz-//')
  for m in "$@"; do
    ko=$(find "/lib/modules/$release/kernel" -name "$m.ko*" | head -n 1)
    [ -n "$ko" ] || skip "kernel module $m is not in /lib/modules/$release"
    case "$ko" in
      *.ko) cp "$ko" "$root/modules/$m.ko" ;;
      *.ko.xz) xz -dc "$ko" >"$root/modules/$m.ko" ;;
      *.ko.zst) zstd -qdc "$ko" >"$root/modules/$m.ko" ;;
      *.ko.gz) gzip -dc "$ko" >"$root/modules/$m.ko" ;;
    esac
    echo "$m" >>"$root/modules/order"
  done
  cp "$top/examples/kpz.ovr" "$root/radio/bin/kpz.ovr"
  cp "$top/testing/data/RADIO1" "$root/radio/RADIO1"
  cp "$init" "$root/init"
  chmod 755 "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"
}

# expect_image: the image radwrite --image makes of RADIO1 on the host.
expect_image() {
  "$bin/radwrite" --image "$work/expected.img" "$top/testing/data/RADIO1" </dev/null 2>"$work/image.err" ||
    { cat "$work/image.err"; fail "radwrite --image on the host"; exit 1; }
}

# start_radsim NAME: radsim on a host pseudo-terminal, its memory in
# $work/NAME.img and its transcript in $work/NAME.log; sets tty and
# pid_NAME.
radsims=""
start_radsim() {
  radsims="$radsims $1"
  "$bin/radsim" --memory "$work/$1.img" --log "$work/$1.log" >"$work/$1.out" 2>"$work/$1.err" &
  eval "pid_$1=$!"
  started="$started $!"
  tty=""
  for _ in $(seq 100); do
    tty=$(head -n 1 "$work/$1.out" 2>/dev/null || true)
    [ -n "$tty" ] && break
    sleep 0.05
  done
  [ -n "$tty" ] || { cat "$work/$1.err"; fail "radsim $1 did not start"; exit 1; }
}

# stop_radsim NAME: the radio goes away.
stop_radsim() {
  eval "p=\${pid_$1:-}"
  [ -n "$p" ] || return 0
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  eval "pid_$1="
}

# boot_guest QEMU-ARGUMENT...: the guest with its console in $work/console,
# with KVM when it boots a kernel here, else software emulation.
boot_guest() {
  accel=tcg
  if [ -z "${KERNEL_TEST_TCG:-}" ] && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    if timeout 10 "$qemu" -accel kvm -m 256 -display none -monitor none -no-reboot -kernel "$kernel" \
        -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1 kt.probe=1" \
        -serial "file:$work/probe.out" </dev/null >/dev/null 2>&1 &&
       grep -q '^KT probe ok' "$work/probe.out"; then
      accel=kvm
    fi
  fi
  echo "$test_name: booting $(basename "$kernel") with $accel"
  : >"$work/console"
  "$qemu" -accel "$accel" -m 256 -display none -no-reboot -kernel "$kernel" \
    -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1" \
    -serial "file:$work/console" "$@" </dev/null >"$work/qemu.out" 2>&1 &
  qemu_pid=$!
  started="$started $qemu_pid"
}

# watch_guest RADSIM: follows the guest's "KT" lines until "KT done", the
# guest's end or the deadline. "begin NAME [R]" takes a mark in the transcript
# of every radsim running; "end NAME RESULT..." puts each one's part since then
# into $work/log.NAME.R and its memory into $work/memory.NAME.R, and the part and
# memory of radsim R (default RADSIM) into $work/log.NAME and $work/memory.NAME;
# the result goes into $work/result.NAME. Any other mark goes to the caller's
# on_mark WHAT NAME REST.
watch_guest() {
  default_radsim=$1
  deadline=$(( $(date +%s) + ${KERNEL_TEST_TIMEOUT:-400} ))
  seen=0
  finished=""
  while :; do
    alive=yes
    kill -0 "$qemu_pid" 2>/dev/null || alive=""
    lines=$(grep -c '^KT ' "$work/console" 2>/dev/null || true)
    if [ "$lines" -le "$seen" ]; then
      [ -n "$alive" ] || break
      [ "$(date +%s)" -le "$deadline" ] || { fail "the guest did not finish in time"; break; }
      sleep 0.2
      continue
    fi
    grep '^KT ' "$work/console" | tr -d '\r' | sed -n "$((seen + 1)),${lines}p" >"$work/new"
    seen=$lines
    while read -r _ what name rest; do
      case "$what" in
        begin)
          echo "${rest:-$default_radsim}" >"$work/primary.$name"
          for r in $radsims; do wc -l <"$work/$r.log" >"$work/mark.$name.$r"; done
          ;;
        end)
          for r in $radsims; do
            m=$(cat "$work/mark.$name.$r" 2>/dev/null || echo 0)
            sed -n "$((m + 1)),\$p" "$work/$r.log" >"$work/log.$name.$r"
            cp "$work/$r.img" "$work/memory.$name.$r" 2>/dev/null || true
          done
          r=$(cat "$work/primary.$name")
          cp "$work/log.$name.$r" "$work/log.$name"
          cp "$work/memory.$name.$r" "$work/memory.$name" 2>/dev/null || true
          echo "$rest" >"$work/result.$name"
          ;;
        done) finished=yes ;;
        *) on_mark "$what" "$name" "$rest" ;;
      esac
    done <"$work/new"
    [ -n "$finished" ] && break
  done
  for _ in $(seq 100); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
  tr -d '\r' <"$work/console" >"$work/console.txt"
  [ -n "$finished" ] || { tail -n 40 "$work/console.txt"; fail "the guest's cases did not all run"; exit 1; }
}

# since_mark NAME: what the case's radsim has logged since the case began.
since_mark() {
  r=$(cat "$work/primary.$1")
  sed -n "$(( $(cat "$work/mark.$1.$r" 2>/dev/null || echo 0) + 1 )),\$p" "$work/$r.log"
}

# wait_for_lines NAME WHO N: until the case's radsim has logged N characters
# from WHO (radio or pc) since the case began (at most 15 s).
wait_for_lines() {
  for _ in $(seq 300); do
    n=$(since_mark "$1" | grep -c " $2 " || true)
    [ "$n" -ge "$3" ] && return 0
    sleep 0.05
  done
}

# --- the checks ------------------------------------------------------------
result() { cat "$work/result.$1" 2>/dev/null || echo "missing"; }
field() { result "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
guest_file() {
  # The guest prints a file as base64 between "KT file NAME" and "KT eof NAME".
  sed -n "/^KT file $1\$/,/^KT eof $1\$/p" "$work/console.txt" | sed '1d;$d' | base64 -d
}
# Speeds the radio heard the PC at, in order, without repeats; "heard" lines
# are characters that reached the radio at a speed it was not listening at.
speeds() { awk '$2 == "pc" {print $3}' "$work/log.$1" | uniq | tr '\n' ' ' | sed 's/ $//'; }
heard() { grep -c ' heard ' "$work/log.$1" || true; }
last_two() { awk '$2 == "pc" {print $5}' "$work/log.$1" | tail -n 2 | tr -d '\n'; }

# check_write CASE WHAT: a radwrite of RADIO1 that ended 0, the radio holding
# radwrite --image's image, the speeds, G9 last and the port's settings back.
check_write() {
  if [ "$(field "$1" status)" = 0 ]; then pass "$2: exit 0"; else fail "$2: $(result "$1")"; fi
  cmp -s "$work/expected.img" "$work/memory.$1" && pass "$2: the radio holds radwrite --image's image" ||
    fail "$2: the radio's memory differs from radwrite --image of RADIO1"
  [ "$(speeds "$1")" = "300 1200" ] && pass "$2: handshake at 300 bit/s, the rest at 1200" ||
    fail "$2: the radio heard the PC at '$(speeds "$1")', not '300 1200'"
  [ "$(heard "$1")" -eq 0 ] || fail "$2: $(heard "$1") characters reached the radio at a wrong speed"
  [ "$(last_two "$1")" = G9 ] || fail "$2: the radio heard '$(last_two "$1")' last, not G9"
  [ "$(field "$1" settings)" = "$(field "$1" settings_after)" ] && pass "$2: the port's settings came back" ||
    fail "$2: the port's settings changed: $(field "$1" settings) -> $(field "$1" settings_after)"
}

# check_read CASE WHAT FILE: a radread that ended 0 whose file, printed in the
# guest, is the host's decoding of the radio's memory.
check_read() {
  if [ "$(field "$1" status)" = 0 ]; then pass "$2: exit 0"; else fail "$2: $(result "$1")"; fi
  guest_file "$3" >"$work/$3"
  guest_file "REPORT$3" >"$work/guest-report.$1"
  mkdir -p "$work/host.$1"
  "$bin/radread" --image "$work/memory.$1" "$work/host.$1/$3" </dev/null 2>/dev/null || true
  (cd "$work/host.$1" && "$bin/perprint" "$3") >"$work/host-decoded.$1" 2>/dev/null || true
  [ -s "$work/host-decoded.$1" ] && cmp -s "$work/host-decoded.$1" "$work/guest-report.$1" &&
    pass "$2: the file is the decoding of the radio's memory" ||
    fail "$2: the file is not the decoding of the radio's memory"
  [ "$(heard "$1")" -eq 0 ] || fail "$2: $(heard "$1") characters reached the radio at a wrong speed"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$test_name: $failures checks failed; the guest's console:"
    grep -v '^KT file\|^KT eof' "$work/console.txt" | tail -n 60
    exit 1
  fi
  echo "$test_name: all cases passed ($accel)"
}
