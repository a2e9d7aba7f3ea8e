#!/usr/bin/env bash
# install_test.sh CMAKE BUILD_DIR
# Installs BUILD_DIR into a temporary prefix and checks what lands where: the tool, the completion
# scripts where bash, zsh and fish look for them (byte for byte what the installed tool prints),
# the manual pages gzip-compressed (each the page the build wrote), the copyright file, and not
# the emulator, which only its own component installs, with its README and copyright file. An
# install with --strip leaves no debug information in the tool. Then the
# installed bash script, loaded into a bare bash (no bash-completion package, no rc files),
# completes command lines through the installed binary.
set -uo pipefail
cmake=$1
build=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
# Completion makes no request, but keep the network and the user's profile out of reach anyway.
home=$tmp/home
mkdir -p "$home"
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export TESSARY_CLI_MANIFEST_URL=http://127.0.0.1:9/MANIFEST

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi
bin=$prefix/bin/tessary
[ -x "$bin" ] || fail "no executable bin/tessary"
[ -e "$prefix/bin/tessary-emulator" ] && fail "the default install holds the emulator"
for page in tessary tessary-apps-create; do
  gz=$prefix/share/man/man1/$page.1.gz
  if [ ! -f "$gz" ]; then
    fail "no share/man/man1/$page.1.gz"
  elif ! zcat "$gz" | cmp -s - "$build/man/man1/$page.1"; then
    fail "share/man/man1/$page.1.gz is not the page the build wrote"
  fi
done
ls "$prefix/share/man/man1" | grep -v '\.1\.gz$' | grep -q . && fail "uncompressed files among the pages"
# The same number of pages as the build wrote.
[ "$(ls "$prefix/share/man/man1" | wc -l)" -eq "$(ls "$build/man/man1"/*.1 | wc -l)" ] ||
  fail "$(ls "$prefix/share/man/man1" | wc -l) pages installed, $(ls "$build/man/man1"/*.1 | wc -l) written"
LC_ALL=C MANWIDTH=80 MANPAGER=cat man "$prefix/share/man/man1/tessary-login.1.gz" 2>/dev/null | grep -q '^EXAMPLES' ||
  fail "the installed tessary-login page does not render with its EXAMPLES"
copyright=$prefix/share/doc/tessary/copyright
[ -f "$copyright" ] || fail "no share/doc/tessary/copyright"
head -1 "$copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "share/doc/tessary/copyright is not in the machine-readable format"

for entry in bash:share/bash-completion/completions/tessary zsh:share/zsh/site-functions/_tessary \
  fish:share/fish/vendor_completions.d/tessary.fish; do
  shell=${entry%%:*}
  file=$prefix/${entry#*:}
  if [ ! -f "$file" ]; then
    fail "no ${entry#*:}"
  elif ! "$bin" completion "$shell" | cmp -s - "$file"; then
    fail "${entry#*:} is not what \"tessary completion $shell\" prints"
  fi
done

# The emulator has a component of its own, which is what its package installs.
if [ -f "$build/tessary-emulator" ]; then
  "$cmake" --install "$build" --prefix "$tmp/emulator" --component emulator >/dev/null 2>&1 ||
    fail "installing the emulator component failed"
  [ -x "$tmp/emulator/bin/tessary-emulator" ] || fail "the emulator component has no bin/tessary-emulator"
  [ -e "$tmp/emulator/bin/tessary" ] && fail "the emulator component holds the tool"
  doc=$tmp/emulator/share/doc/tessary-emulator
  source_dir=$(cd "$(dirname "$0")/../.." && pwd)
  zcat "$doc/README.md.gz" 2>/dev/null | cmp -s - "$source_dir/emulator/README.md" ||
    fail "the emulator component has no README.md.gz holding emulator/README.md"
  [ -f "$doc/copyright" ] || fail "the emulator component has no copyright file"
fi

# --strip: the installed tool carries no debug information (the build's own binary may).
if command -v readelf >/dev/null; then
  "$cmake" --install "$build" --prefix "$tmp/stripped" --strip >/dev/null 2>&1 || fail "cmake --install --strip failed"
  readelf -S "$tmp/stripped/bin/tessary" 2>/dev/null | grep -q '\.debug_' && fail "--strip left debug sections in bin/tessary"
  "$tmp/stripped/bin/tessary" --version >/dev/null 2>&1 || fail "the stripped tool does not run"
fi

# words typed (the last one is being completed) | expected candidates, space-separated
cases=(
  "ap|apps"
  "app cr|create"
  "whoami --pro|--profile"
  "apps list --profile |"
)
script=$prefix/share/bash-completion/completions/tessary
for c in "${cases[@]}"; do
  line="tessary ${c%%|*}"
  want=${c#*|}
  got=$(env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
    XDG_CACHE_HOME="$XDG_CACHE_HOME" TESSARY_CLI_MANIFEST_URL="$TESSARY_CLI_MANIFEST_URL" \
    bash --norc --noprofile -c '
      source "$1" || exit 1
      # The function the script registers for the command, as bash would call it.
      registration=$(complete -p tessary) || exit 1
      fn=$(sed -E "s/.* -F ([^ ]+) .*/\1/" <<<"$registration")
      COMP_LINE=$2
      COMP_POINT=${#COMP_LINE}
      read -r -a COMP_WORDS <<<"$COMP_LINE"
      [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      # Its status is not a verdict: bash ignores it, and compgen fails when nothing matches.
      "$fn" tessary "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      echo "${COMPREPLY[*]}"' _ "$script" "$line" 2>"$tmp/bash.err")
  if [ $? -ne 0 ] || [ -s "$tmp/bash.err" ]; then
    fail "completing \"$line\" in bash failed: $(cat "$tmp/bash.err")"
  elif [ "$got" != "$want" ]; then
    fail "completing \"$line\": got \"$got\", want \"$want\""
  fi
done

exit $status
