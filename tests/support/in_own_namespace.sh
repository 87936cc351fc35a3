#!/usr/bin/env bash
# Runs a command in a network, process and mount namespace of its own, so that it may bind the
# engine port, run the stop routine (which ends every owner of that port and every managed
# interpreter) and end processes without reaching any other process of this machine: as root
# with `unshare -n -p -f`, otherwise in a user namespace of its own (`unshare -r ...`). Where
# the kernel allows neither, the command is not run, and the exit status 77 tells ctest it was
# skipped.
#
# Inside, loopback is up, X servers compile keymaps to a folder of their own, and /tmp is a
# private folder on the disk: an X server of another process namespace takes a lock file there
# holding a process number it cannot see for a stale one, and replaces that display's socket
# with its own. Of the machine's /tmp it shows the entries that
# hold the working folder, this script, $TMPDIR and the paths given as arguments, so that build
# and test folders under /tmp stay reachable; what the command makes at the top of /tmp is its
# own and goes with it.
#
# usage: in_own_namespace.sh COMMAND [ARGS...]
set -uo pipefail
readonly skipped=77
readonly prefix=ombrevia-ns.

# The top-level entry of /tmp that holds each path given, once; never an X server's.
kept_entries() {
  declare -A seen=()
  local path name
  for path in "$@"; do
    [[ $path == /tmp/?* ]] || continue
    name=${path#/tmp/}
    name=${name%%/*}
    case $name in
      .X*-lock | .tX*-lock | .X11-unix | .ICE-unix | .XIM-unix | .font-unix | .Test-unix | "$prefix"*)
        continue ;;
    esac
    [[ -n ${seen[$name]:-} || ! (-e /tmp/$name || -L /tmp/$name) ]] && continue
    seen[$name]=1
    echo "$name"
  done
}

if [[ ${1:-} == --inside ]]; then
  private=$2
  shift 2
  : >"$private/.entered"
  ip link set lo up || exit 1
  self=$0
  [[ $self == /* ]] || self=$PWD/$self
  while IFS= read -r name; do
    if [[ -L /tmp/$name ]]; then
      cp -P "/tmp/$name" "$private/" || exit 1
    elif [[ -d /tmp/$name ]]; then
      mkdir "$private/$name" && mount --rbind "/tmp/$name" "$private/$name" || exit 1
    else
      : >"$private/$name" && mount --bind "/tmp/$name" "$private/$name" || exit 1
    fi
  done < <(kept_entries "$PWD" "$self" "${TMPDIR:-}" "$@")
  # An X server compiles its keymap to /var/lib/xkb/server-<display>.xkm, and in a /tmp of its
  # own every namespace's server takes the same display: one would read the file another is
  # writing, and fail to start.
  if [[ -d /var/lib/xkb ]]; then
    mkdir "$private/.xkb" && mount --bind "$private/.xkb" /var/lib/xkb || exit 1
  fi
  mount --rbind "$private" /tmp || exit 1
  # Not exec'd: this shell is the namespace's first process, and a program that waits there for
  # a signal from its child (xvfb-run does) never gets one.
  "$@"
  exit $?
fi

# Listing a test program's cases runs none of them (ctest's discovery does this at build time).
for arg in "$@"; do
  [[ $arg == --gtest_list_tests ]] && exec "$@"
done

# The folders of runs that were killed go first: nobody holds their lock. A new folder is locked
# at once; a minute's age keeps one that is being made from being taken for such a folder.
while IFS= read -r stale; do
  flock -n "$stale/.lock" rm -rf "$stale" 2>/dev/null
done < <(find /tmp -maxdepth 1 -name "$prefix*" -type d -mmin +1 2>/dev/null)
for _ in 1 2 3; do
  private=/tmp/$prefix$SRANDOM$SRANDOM
  mkdir -m 1777 "$private" 2>/dev/null && break
done
exec {lock}>"$private/.lock" || exit 1
flock "$lock"

# Entered shows that the namespace was made, whatever the command's own exit status.
ways=(-r)
((EUID == 0)) && ways=("" -r)
entered=""
for how in "${ways[@]}"; do
  unshare ${how:+"$how"} -n -p -f --mount-proc --kill-child bash "$0" --inside "$private" "$@"
  code=$?
  [[ -e $private/.entered ]] && entered=1 && break
done
rm -rf "$private"
if [[ -z $entered ]]; then
  echo "SKIP no network and process namespace of its own can be made here, neither as root nor" \
    "in a user namespace; not run against this machine's own processes: $*"
  exit $skipped
fi
exit $code
