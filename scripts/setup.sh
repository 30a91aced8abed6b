#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine: the packages every build and test
# needs, pugixml's and expat's source for the Windows build (into
# third_party/, which git ignores), the de_DE.UTF-8 locale and a ready Wine
# prefix. Safe to run again: each step checks first
# and a second run on a set-up machine takes a few seconds.
#
# Run as root; as another user, the steps that change the system go through
# sudo.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

export DEBIAN_FRONTEND=noninteractive

log() { printf 'setup: %s\n' "$*"; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo --preserve-env=DEBIAN_FRONTEND)
else
  die "run as root (sudo is not available)"
fi

packages=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 xvfb xauth x11-utils xdotool
  libpugixml-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev llvm
  dpkg-dev imagemagick nsis zip
  libexpat1-dev locales
  chromium librsvg2-bin
)

installed() {
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) == ii* ]]
}

apt_updated=0
apt_update() {
  "${as_root[@]}" apt-get update -q
  apt_updated=1
}

# --- packages ---------------------------------------------------------------

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  log "adding the i386 architecture (for wine32)"
  "${as_root[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  log "installing: ${missing[*]}"
  apt_update
  "${as_root[@]}" apt-get install -y -q "${packages[@]}"
else
  log "all packages present"
fi

# --- source entries ---------------------------------------------------------
# apt-get source needs deb-src entries. Derive them from the machine's own
# deb entries, so the mirrors and keys stay whatever the machine already uses.

apt_dir=/etc/apt
derived_deb822=$apt_dir/sources.list.d/vx-deb-src.sources
derived_list=$apt_dir/sources.list.d/vx-deb-src.list

has_deb_src() {
  local f
  for f in "$apt_dir"/sources.list "$apt_dir"/sources.list.d/*.list; do
    [[ -f $f ]] && grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  for f in "$apt_dir"/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    # A stanza counts unless it says "Enabled: no".
    awk '
      function flush() { if (src && !off) found = 1; src = 0; off = 0 }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      /^[Tt]ypes:/ { n = split(substr($0, 7), t, " "); for (i = 1; i <= n; i++) if (t[i] == "deb-src") src = 1 }
      /^[Ee]nabled:/ && tolower($0) ~ /:[[:space:]]*no[[:space:]]*$/ { off = 1 }
      END { flush(); exit found ? 0 : 1 }
    ' "$f" && return 0
  done
  return 1
}

# Prints a deb-src stanza for every enabled "Types: deb" stanza of the deb822
# files given, keeping URIs, Suites, Components and Signed-By (including an
# inline key on continuation lines).
derive_deb822() {
  awk '
    function flush(   k) {
      if (deb && !off && uris != "") {
        if (out++) print ""
        print "Types: deb-src"
        print "URIs:" uris
        if (suites != "") print "Suites:" suites
        if (comps != "") print "Components:" comps
        if (signed != "") print "Signed-By:" signed
      }
      deb = 0; off = 0; uris = suites = comps = signed = ""; field = ""
    }
    FNR == 1 { flush() }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    /^[[:space:]]/ {                      # continuation of the field above
      if (field == "signed-by:") signed = signed "\n" $0
      next
    }
    {
      colon = index($0, ":")
      field = tolower(substr($0, 1, colon))
      rest = substr($0, colon + 1)
      if (field == "types:") { n = split(rest, t, " "); for (i = 1; i <= n; i++) if (t[i] == "deb") deb = 1 }
      else if (field == "enabled:") { if (rest ~ /^[[:space:]]*[Nn][Oo][[:space:]]*$/) off = 1 }
      else if (field == "uris:") uris = rest
      else if (field == "suites:") suites = rest
      else if (field == "components:") comps = rest
      else if (field == "signed-by:") signed = rest
    }
    END { flush() }
  ' "$@"
}

ensure_deb_src() {
  if has_deb_src; then
    log "deb-src entries present"
    return
  fi
  sources=()
  for f in "$apt_dir"/sources.list.d/*.sources; do
    [[ -f $f && $f != "$derived_deb822" ]] && sources+=("$f")
  done
  if ((${#sources[@]})); then
    stanzas=$(derive_deb822 "${sources[@]}")
    if [[ -n $stanzas ]]; then
      log "writing $derived_deb822"
      printf '%s\n' "$stanzas" | "${as_root[@]}" tee "$derived_deb822" >/dev/null
    fi
  fi
  if [[ -f $apt_dir/sources.list ]]; then
    lines=$(sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$apt_dir/sources.list")
    if [[ -n $lines ]]; then
      log "writing $derived_list"
      printf '%s\n' "$lines" | "${as_root[@]}" tee "$derived_list" >/dev/null
    fi
  fi
  has_deb_src || die "no deb entries found to derive deb-src entries from"
  apt_update
}

# --- library sources ----------------------------------------------------------
# pugixml and expat, the DLL's XML libraries, built by the project's CMake
# from Debian's sources. A mirror may lack the newest version's files; then
# the older versions apt knows are tried in turn, and one line says which
# version was fetched instead of apt's own "E: Failed to fetch ... 404" lines
# (those are shown only when no version could be fetched, or for another
# error).

third_party=$repo/third_party

# fetch_source PACKAGE FILE-IN-TREE LINK-TARGET-SUFFIX: apt-get source of the
# newest version that can be fetched, unpacked in third_party/ and linked as
# third_party/PACKAGE -> its folder (plus the suffix, for a tree that holds
# the library one folder down).
fetch_source() {
  local name=$1 file=$2 suffix=$3 versions newest v out fetched= tried=()
  ensure_deb_src
  # The Sources index may be missing even with deb-src entries configured.
  if [[ -z $(apt-cache showsrc "$name" 2>/dev/null) ]]; then
    ((apt_updated)) || apt_update
  fi
  versions=$(apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru)
  [[ -n $versions ]] || die "apt knows no source package $name; check the deb-src entries"
  newest=${versions%%$'\n'*}
  mkdir -p "$third_party"
  # As root, apt cannot hand the download to its own user in a private folder.
  local sandbox=()
  [[ $(id -u) -eq 0 ]] && sandbox=(-o APT::Sandbox::User=root)
  out=$(mktemp)
  log "fetching $name $newest's source into third_party/"
  for v in $versions; do
    # Leftovers of an interrupted fetch would stop dpkg-source unpacking.
    rm -rf "$third_party/$name"-* "$third_party/$name"_*
    if (cd "$third_party" && apt-get source -q "${sandbox[@]}" "$name=$v") >"$out" 2>&1; then
      fetched=$v
      break
    fi
    if ! grep -q '404' "$out"; then
      cat "$out" >&2
      rm -f "$out"
      die "apt-get source $name=$v failed (above)"
    fi
    tried+=("$v")
  done
  if [[ -z $fetched ]]; then
    cat "$out" >&2
    rm -f "$out"
    die "apt-get source $name failed for every version ($(echo $versions))"
  fi
  rm -f "$out"
  if ((${#tried[@]})); then
    log "$name $newest's source is not on the mirror (404 Not Found); fetched the older $fetched instead"
  fi
  local unpacked
  unpacked=$(cd "$third_party" && printf '%s\n' "$name"-*/ | sort -V | tail -n 1)
  unpacked=${unpacked%/}
  [[ -n $unpacked && -f $third_party/$unpacked$suffix/$file ]] ||
    die "apt-get source $name left no ${suffix#/}${suffix:+/}$file in third_party/"
  [[ -L $third_party/$name || ! -e $third_party/$name ]] ||
    die "third_party/$name exists and is not a link; remove it"
  ln -sfn "$unpacked$suffix" "$third_party/$name"
  log "third_party/$name -> $unpacked$suffix"
}

if [[ -f $third_party/pugixml/src/pugixml.cpp ]]; then
  log "pugixml source present in third_party/pugixml"
else
  fetch_source pugixml src/pugixml.cpp ""
fi

# Debian's expat tree holds the library one folder down.
if [[ -f $third_party/expat/lib/xmlparse.c ]]; then
  log "expat source present in third_party/expat"
else
  fetch_source expat lib/xmlparse.c /expat
fi

# --- locale -------------------------------------------------------------------
# The tests of the locale's decimal separator need one with a decimal comma.

if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  log "locale de_DE.UTF-8 present"
else
  log "generating the locale de_DE.UTF-8"
  if grep -Eq '^#[[:space:]]*de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    "${as_root[@]}" sed -i -E 's/^#[[:space:]]*(de_DE\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  elif ! grep -Eq '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo "de_DE.UTF-8 UTF-8" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${as_root[@]}" locale-gen
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' || die "locale-gen left no de_DE.UTF-8"
fi

# --- Wine prefix ------------------------------------------------------------
# Creating a prefix takes a while; doing it once here keeps it out of the
# tests' time.

wine_env=(env WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")
prefix=${WINEPREFIX:-$HOME/.wine}
if [[ -f $prefix/system.reg ]]; then
  log "Wine prefix present in $prefix"
else
  log "creating the Wine prefix in $prefix"
  timeout 300 "${wine_env[@]}" xvfb-run -a wineboot -i ||
    die "wineboot did not finish"
  # wineserver writes the registry files when it ends.
  timeout 60 "${wine_env[@]}" wineserver -w || true
  [[ -f $prefix/system.reg ]] || die "wineboot left no prefix in $prefix"
fi

log "done"
