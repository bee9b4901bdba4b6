# Shared by install.sh and uninstall.sh (the build pastes it into both, so each stands alone).

# Files and folders an install replaces and an uninstall removes.
readonly PROGRAM_FILES=(@QUINTAR_PROGRAM_FILES_SH@)
# The robot pen SDK: ours is a stand-in; a vendor build put in its place stays.
readonly PEN_SDK="@QUINTAR_PEN_SDK@"
readonly DEFAULT_PORT=6080

say() { printf '%s: %s\n' "$PROG" "$*"; }
fail() {
  printf '%s: %s\n' "$PROG" "$*" >&2
  exit 1
}
# Exit status 2: nothing was done (a command line that cannot be followed, found before
# anything is written, or a running service that did not stop).
nothing_done() {
  printf '%s: %s\n' "$PROG" "$*" >&2
  exit 2
}
refuse() { nothing_done "$*; nothing was $UNDONE"; }

# XDG base folders; a relative value is not a valid one and is ignored.
xdg_dir() {
  local value=$1 fallback=$2
  if [[ $value == /* ]]; then printf '%s' "$value"; else printf '%s' "$fallback"; fi
}

set_paths() {
  [[ $HOME == /* ]] || fail "HOME is not set to a folder"
  DATA_HOME=$(xdg_dir "${XDG_DATA_HOME:-}" "$HOME/.local/share")
  CONFIG_HOME=$(xdg_dir "${XDG_CONFIG_HOME:-}" "$HOME/.config")
  DEST=$DATA_HOME/quintar
  AUTOSTART=$CONFIG_HOME/autostart/quintar.desktop
  SYSTEMD_USER=$CONFIG_HOME/systemd/user
  [[ $DEST != *$'\n'* && $AUTOSTART != *$'\n'* ]] || fail "the install folder's name holds a line break"
}

# Ours is recognised by the scenario file it plays.
is_our_pen_sdk() { grep -q 'robotpen\.scenario' "$1" 2>/dev/null; }

# Processes running the service from folder $1, as one line of pids. A process's exe link
# is compared as the same file (no program to start per process).
instance_pids() {
  local exe=$1/quintar p pids=()
  for p in /proc/[0-9]*; do
    [[ $p/exe -ef $exe ]] && pids+=("${p#/proc/}")
  done
  printf '%s' "${pids[*]}"
}

# Stops the service running from folder $1 and waits up to $3 seconds for it to end.
# quintar-stop ($2) signals the stop event, which every instance of this user shares; when
# it cannot, the instances of the folder get SIGTERM, which stops them just as orderly.
stop_instances() {
  local folder=$1 tool=$2 timeout=$3 pids said deadline
  folder=$(cd "$folder" && pwd -P)
  pids=$(instance_pids "$folder")
  [[ -n $pids ]] || return 0
  say "stopping the running Quintar (pid $pids)"
  if [[ -x $tool ]] && said=$("$tool" 2>&1); then
    :
  else
    [[ -n ${said:-} ]] && say "${said#quintar-stop: }; sending SIGTERM"
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
  fi
  deadline=$((SECONDS + timeout))
  while pids=$(instance_pids "$folder") && [[ -n $pids ]]; do
    if ((SECONDS >= deadline)); then
      nothing_done "the running Quintar (pid $pids) did not stop within $timeout s; nothing was changed. Stop it (kill $pids) and try again."
    fi
    sleep 0.2
  done
}

# A key of an INI file ($1 file, $2 section, $3 key; names ignore case), trimmed.
ini_value() {
  [[ -f $1 ]] || return 0
  SECTION=$2 KEY=$3 awk '
    BEGIN { section = tolower(ENVIRON["SECTION"]); key = tolower(ENVIRON["KEY"]) }
    { sub(/\r$/, "") }
    /^[ \t]*\[/ {
      name = $0; sub(/^[ \t]*\[/, "", name); sub(/\].*$/, "", name)
      inside = tolower(name) == section; next
    }
    inside && index($0, "=") {
      k = substr($0, 1, index($0, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) == key) {
        v = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", v); print v; exit
      }
    }' "$1"
}

# The service's WebSocket (and HTTP) port: pinned in its security.ini, else from config.ini.
configured_port() {
  local value
  value=$(ini_value "$1/security.ini" Quintar PORT)
  [[ -n $value ]] || value=$(ini_value "$1/config.ini" Quintar PORT)
  [[ $value =~ ^[0-9]+ ]] && value=$((10#${BASH_REMATCH[0]})) || value=$DEFAULT_PORT
  printf '%s' "$value"
}

# Addresses where the service answers, from [WebSocket] ADDRESS in its security.ini.
health_hosts() {
  local address
  address=$(ini_value "$1/security.ini" WebSocket ADDRESS)
  case ${address,,} in
    "" | localhost | :: | 0.0.0.0 | "[::]") printf '%s\n' 127.0.0.1 ::1 ;;
    *) printf '%s\n' "${address//[\[\]]/}" ;;
  esac
}

# The version of the Quintar answering GET /health on port $2 of one of the hosts of folder
# $1; fails when none answers (1), or with 3 when the one that answers is another user's (it
# refuses this user with "error":"other-user"). Bash's own /dev/tcp, so a bare system needs
# no HTTP client.
health_version() {
  local folder=$1 port=$2 host shown reply
  while read -r host; do
    shown=$host
    [[ $host == *:* ]] && shown="[$host]"
    # shellcheck disable=SC2016
    reply=$(timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/$2" || exit 1
      printf "GET /health HTTP/1.0\r\nHost: %s:%s\r\n\r\n" "$3" "$2" >&3
      cat <&3' _ "$host" "$port" "$shown" 2>/dev/null) || true
    [[ $reply == *'"error":"other-user"'* ]] && return 3
    if [[ $reply == *'"service":"quintar"'* ]]; then
      [[ $reply =~ \"version\":\"([^\"]*)\" ]] && printf '%s' "${BASH_REMATCH[1]}"
      return 0
    fi
  done < <(health_hosts "$folder")
  return 1
}

# What a user is told when the port is another user's Quintar's: the port is the machine's.
other_user_text() {
  printf '%s' "port $1 is taken by the Quintar of another user of this machine: this user's Quintar cannot serve there, and this user's pages would reach the other user's service. Give this user a port of their own: run the installer again with --port N (README: A port for each user)"
}

# A path as systemd's ExecStart (quoted only when needed; % starts a specifier there).
unit_exec() {
  local s=$1
  s=${s//%/%%}
  if [[ $s =~ ^[A-Za-z0-9/._+%-]+$ ]]; then printf '%s' "$s"; return; fi
  s=${s//\\/\\\\}; s=${s//\"/\\\"}
  printf '"%s"' "$s"
}

# The systemd user unit, when the user has enabled it (a link in some .wants folder).
unit_enabled() {
  local link
  for link in "$SYSTEMD_USER"/*.wants/quintar.service; do
    [[ -L $link ]] && return 0
  done
  return 1
}
