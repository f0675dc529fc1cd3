# bash completion for the radio service suite: radwrite, radread, perprint,
# radsim, perconv, radfleet, pered and radunit. Options come from each program's own
# --help, so they stay those of the program installed; operands are file names,
# radsim --fault takes the fault names its --help lists, and radfleet's devices
# and the value of --port are the serial devices of this machine.

# The serial devices a radio may be on, stable names first, then the
# pseudo-terminals of running radsim programs: a process named radsim holding a
# terminal's master says its number in /proc/PID/fdinfo ("tty-index:").
_radio_suite_devices() {
  local dev=${_RADIO_SUITE_DEV_ROOT:-/dev} proc=${_RADIO_SUITE_PROC_ROOT:-/proc} f p comm
  for f in "$dev"/serial/by-id/* "$dev"/ttyUSB* "$dev"/ttyACM* "$dev"/ttyS*; do
    [[ -e $f ]] && printf '%s\n' "$f"
  done
  for p in "$proc"/[0-9]*; do
    comm=$(cat "$p/comm" 2>/dev/null) || continue
    [[ $comm == radsim ]] || continue
    for f in "$p"/fdinfo/*; do
      sed -n "s|^tty-index:[[:space:]]*\([0-9][0-9]*\)\$|$dev/pts/\1|p" "$f" 2>/dev/null
    done
  done
}

# The --help text of program $1, kept for the rest of the shell's life.
_radio_suite_help() {
  local key=_radio_suite_help_${1//[^A-Za-z0-9]/_}
  if [[ -z ${!key+set} ]]; then
    printf -v "$key" '%s' "$(LC_ALL=C "$1" --help 2>/dev/null)"
  fi
  printf '%s\n' "${!key}"
}

_radio_suite() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=$1 help
  help=$(_radio_suite_help "$program")
  COMPREPLY=()

  # The value of an option: a fault name, nothing to offer, or a file name.
  case $prev in
    --fault)
      mapfile -t COMPREPLY < <(compgen -W \
        "$(sed -n '/^Faults:/,$ s/^  \([a-z-]*\(=\)\{0,1\}\).*/\1/p' <<<"$help")" -- "$cur")
      [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      return
      ;;
    --port)
      mapfile -t COMPREPLY < <(compgen -W "$(_radio_suite_devices) sim:" -- "$cur")
      return
      ;;
    --software | --tcp | --count | --time-scale | --fleet | --note | --unit | --technician | --bench | --restore-at | \
      --lease | --attempts) return ;;
    --state)
      mapfile -t COMPREPLY < <(compgen -W "queued running done failed cancelled" -- "$cur")
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(grep -oE -- '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' \
      <<<"$help" | sed 's/^[^-]*//' | sort -u)" -- "$cur")
    return
  fi

  if [[ ${program##*/} == radfleet ]]; then
    # radfleet [options] write PERSONALITY DEVICE... | read FOLDER DEVICE... | log FILE
    #          | work DEVICE...
    local i word operands=()
    for ((i = 1; i < COMP_CWORD; i++)); do
      word=${COMP_WORDS[i]}
      case $word in
        --log | --bench | --register | --technician | --unit) ((i++)) ;;
        -*) ;;
        *) operands+=("$word") ;;
      esac
    done
    case ${#operands[@]} in
      0)
        mapfile -t COMPREPLY < <(compgen -W "write read log work" -- "$cur")
        return
        ;;
      1)
        if [[ ${operands[0]} == work ]]; then
          mapfile -t COMPREPLY < <(compgen -W "$(_radio_suite_devices) sim:" -- "$cur")
          return
        fi
        if [[ ${operands[0]} == read ]]; then
          mapfile -t COMPREPLY < <(compgen -d -- "$cur")
          compopt -o filenames 2>/dev/null
          return
        fi
        ;;
      *)
        if [[ ${operands[0]} != log ]]; then
          mapfile -t COMPREPLY < <(compgen -W "$(_radio_suite_devices) sim:" -- "$cur")
          return
        fi
        ;;
    esac
  fi

  if [[ ${program##*/} == radunit ]]; then
    # radunit [--register PLACE] COMMAND ...: the command first, then file names.
    local i word operands=()
    for ((i = 1; i < COMP_CWORD; i++)); do
      word=${COMP_WORDS[i]}
      case $word in
        --register | --fleet | --note | --write | --restore-at | --lease | --attempts | --state | --listen | \
          --role | --tls-cert | --tls-key) ((i++)) ;;
        -*) ;;
        *) operands+=("$word") ;;
      esac
    done
    case $prev in
      --role)
        mapfile -t COMPREPLY < <(compgen -W "viewer technician supervisor" -- "$cur")
        return
        ;;
      --listen | --register | --fleet | --note) return ;;
    esac
    if ((${#operands[@]} == 0)); then
      mapfile -t COMPREPLY < <(compgen -W \
        "$(sed -n 's/^  \([a-z][a-z]*\) .*/\1/p' <<<"$help" | sort -u)" -- "$cur")
      return
    fi
    if [[ ${operands[0]} == user ]]; then
      ((${#operands[@]} == 1)) && mapfile -t COMPREPLY < <(compgen -W "add list remove" -- "$cur")
      return
    fi
  fi

  # Personality files, images, logs, reports: file names.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _radio_suite radwrite radread perprint radsim perconv radfleet pered radunit
