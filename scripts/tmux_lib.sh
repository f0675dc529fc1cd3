# The real terminal of a shell test: a private tmux server, sourced by the
# scripts that drive a program in an 80x25 window.
#
# The server's socket and configuration lie in the test's own folder, so that
# no other test's server, nor the user's (TMUX, TMUX_TMPDIR, ~/.tmux.conf), is
# ever reached. Each window has a server of its own: a server whose last window
# has closed goes away, and a new window asked of it in that moment is lost with
# it (tmux says "server exited unexpectedly"), so a new window never goes to the
# server of the one before.
#
# Set before sourcing: work (the test's folder, made) and name (for messages).
#   term_window COMMAND  a new window "t" running COMMAND (in /bin/sh), 80x25
#   term_close           the window's server killed: its terminal goes away
#   screen               the window's text; wait_screen TEXT waits up to 10 s
#   keys KEY...          keys typed into the window (tmux send-keys)
#   term_cleanup         every server of the test killed (call it at the end)
#   term_fail MESSAGE    says MESSAGE and the window's text, and ends with 1

unset TMUX
term_server=0
printf 'set -g default-terminal screen\n' >"$work/tmux.conf"
t() { tmux -S "$work/tmux.$term_server.sock" -f "$work/tmux.conf" "$@"; }

term_close() { t kill-server 2>/dev/null || true; }

term_window() {
  term_close
  term_server=$((term_server + 1))
  t new-session -d -s t -x 80 -y 25 "$1"
}

term_cleanup() {
  for sock in "$work"/tmux.*.sock; do
    [ -S "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null || true
  done
}

term_fail() {
  echo "$name: $*" >&2
  t capture-pane -p -t t >&2 2>/dev/null || true
  exit 1
}

screen() { t capture-pane -p -t t; }

wait_screen() {
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  term_fail "'$1' did not appear"
}

keys() { t send-keys -t t "$@"; }
