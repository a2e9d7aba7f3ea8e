#!/usr/bin/env bash
# man_test.sh MAN_DIR TESSARY
# The manual pages the build wrote into MAN_DIR against what the binary TESSARY reports itself:
#  - exactly one page per visible command path (walked with "__complete"), so a command added
#    without a page, a page left for a removed command or a page of a hidden command fails;
#  - every page renders with man in the C and UTF-8 locales without a single warning, and its
#    NAME line is one that mandb and apropos can index;
#  - the login page lists exactly the flags "login --help" lists, with the same texts, and no
#    hidden flag appears on any page;
#  - every page has EXIT STATUS and FILES (with the XDG variables), every command that runs
#    something has EXAMPLES, whose addresses are loopback or documentation placeholders, and the
#    root page's ENVIRONMENT names the variables login reads the key pair from.
set -uo pipefail
man_dir=$1
bin=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The binary never needs the network or the user's profile here; keep both out of reach anyway.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_CACHE_HOME=$tmp/home/cache
export TESSARY_CLI_MANIFEST_URL=http://127.0.0.1:9/MANIFEST
export MANPAGER=cat PAGER=cat
mkdir -p "$HOME"

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# --- one page per visible command
walk() {
  local IFS=-
  echo "tessary${*:+-$*}"
  local child
  while IFS= read -r child; do
    [ -n "$child" ] && walk "$@" "$child"
  done < <("$bin" __complete "$@" "")
}
walk | sort >"$tmp/expected"
# The commands without subcommands: the ones that run something.
leaves() {
  local IFS=-
  local children
  children=$("$bin" __complete "$@" "")
  [ -z "$children" ] && echo "tessary-$*"
  local child
  while IFS= read -r child; do
    [ -n "$child" ] && leaves "$@" "$child"
  done <<<"$children"
}
leaves | sort >"$tmp/leaves"
if [ "$(wc -l <"$tmp/expected")" -lt 10 ]; then
  fail "the binary reported only $(wc -l <"$tmp/expected") commands"
fi
(cd "$man_dir" && ls -- *.1 2>/dev/null | sed 's/\.1$//' | sort) >"$tmp/actual"
if ! diff -u "$tmp/expected" "$tmp/actual" >"$tmp/names.diff"; then
  fail "pages differ from the visible commands (- missing page, + page without a visible command):"
  cat "$tmp/names.diff" >&2
fi

# --- every page renders cleanly
for page in "$man_dir"/*.1; do
  for locale in C C.UTF-8; do
    err=$(LC_ALL=$locale MANWIDTH=80 man --warnings=all -l "$page" 2>&1 >/dev/null)
    [ -z "$err" ] || fail "$(basename "$page") in $locale: $err"
  done
  name=$(basename "$page" .1)
  whatis=$(lexgrog "$page" 2>&1)
  [[ $whatis == *"\"$name - "* ]] || fail "$(basename "$page"): NAME not indexable: $whatis"
done

# --- the login page holds what "login --help" prints
# Prints the entries of one flag section of --help ("Flags:" or "Global Flags:"), one per line,
# with continuation lines joined and runs of blanks squeezed.
help_flags() {
  awk -v section="$1" '
    /^[A-Za-z ]+:$/ { in_section = ($0 == section); next }
    /^$/ { in_section = 0 }
    in_section && (/^  -/ || /^      --/) { if (entry != "") print entry; entry = $0; next }
    in_section && /^       / { entry = entry " " $0 }
    END { if (entry != "") print entry }' | sed -E 's/[[:space:]]+/ /g; s/^ //; s/ $//'
}
# Prints one section of a rendered page as one line with runs of blanks squeezed.
man_section() {
  awk -v section="$1" '/^[A-Z]/ { in_section = ($0 == section); next } in_section' |
    tr '\n' ' ' | sed -E 's/[[:space:]]+/ /g'
}
login_page=$man_dir/tessary-login.1
if [ -f "$login_page" ]; then
  "$bin" login --help >"$tmp/help" || fail "login --help failed"
  LC_ALL=C MANWIDTH=1000 man -l "$login_page" >"$tmp/rendered" 2>/dev/null
  for section in "Flags:|OPTIONS" "Global Flags:|GLOBAL OPTIONS"; do
    help_section=${section%%|*}
    man_title=${section#*|}
    help_flags "$help_section" <"$tmp/help" >"$tmp/entries"
    man_text=$(man_section "$man_title" <"$tmp/rendered")
    [ -s "$tmp/entries" ] || fail "login --help has no \"$help_section\" section"
    # Each entry is the names, the type and the usage text; the page renders an option's tag and
    # text in the same order, so once blanks are squeezed the two read the same.
    while IFS= read -r entry; do
      [[ $man_text == *"$entry"* ]] || fail "$man_title of tessary-login.1 lacks: $entry"
    done <"$tmp/entries"
    # As many entries as help lists: nothing extra, nothing hidden.
    count=$(awk -v title="$man_title" '/^\.SH/ { in_section = ($0 == ".SH " title || $0 == ".SH \"" title "\""); next }
      in_section && /^\.TP/ { n++ } END { print n + 0 }' "$login_page")
    [ "$count" -eq "$(wc -l <"$tmp/entries")" ] ||
      fail "$man_title of tessary-login.1 has $count entries, \"$help_section\" of login --help $(wc -l <"$tmp/entries")"
  done
else
  fail "no tessary-login.1"
fi

# --- the sections every page has, and the examples of every command that runs something
for page in "$man_dir"/*.1; do
  name=$(basename "$page" .1)
  LC_ALL=C MANWIDTH=1000 man -l "$page" >"$tmp/page" 2>/dev/null
  for section in "EXIT STATUS" FILES; do
    grep -qx "$section" "$tmp/page" || fail "$name has no $section section"
  done
  files=$(man_section FILES <"$tmp/page")
  for want in '$XDG_CONFIG_HOME/tessary-cli/profile.yaml' '$XDG_CACHE_HOME/tessary-cli/hosting-assets/profile.json'; do
    [[ $files == *"$want"* ]] || fail "FILES of $name lacks $want"
  done
  if grep -qx "$name" "$tmp/leaves"; then
    grep -qx EXAMPLES "$tmp/page" || fail "$name runs something but has no EXAMPLES"
  fi
  examples=$(man_section EXAMPLES <"$tmp/page")
  # Addresses in examples are loopback or reserved for documentation, hosts example.com.
  while IFS= read -r address; do
    [[ $address =~ ^(127\.|192\.0\.2\.|198\.51\.100\.|203\.0\.113\.) ]] ||
      fail "$name shows the address $address in EXAMPLES"
  done < <(grep -oE '[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+' <<<"$examples")
  while IFS= read -r host; do
    [[ $host =~ (^|\.)example\.(com|org)$ || $host == 127.0.0.1 ]] || fail "$name shows the host $host in EXAMPLES"
  done < <(grep -oE '(https?://|@)[A-Za-z0-9.-]+' <<<"$examples" | sed -E 's,^(https?://|@),,')
done
if [ "$(wc -l <"$tmp/leaves")" -lt 10 ]; then
  fail "only $(wc -l <"$tmp/leaves") commands that run something were found"
fi
LC_ALL=C MANWIDTH=1000 man -l "$man_dir/tessary.1" >"$tmp/root" 2>/dev/null
environment=$(man_section ENVIRONMENT <"$tmp/root")
for var in TESSARY_API_KEY TESSARY_PRIVATE_API_KEY XDG_CONFIG_HOME XDG_CACHE_HOME; do
  [[ $environment == *"$var"* ]] || fail "ENVIRONMENT of tessary.1 lacks $var"
done

# --- hidden flags stay out: the global ones of every page, login's own of its page. Each is
# checked to exist, so that this cannot pass because a flag was renamed.
for flag in "login:--tessary-url:*.1" "login:--vellor-url:*.1" "login:--auth-type:tessary-login.1" \
  "login:--username:tessary-login.1" "login:--password:tessary-login.1"; do
  IFS=: read -r command name pages <<<"$flag"
  "$bin" "$command" "$name" x --help >/dev/null 2>&1 || fail "$command does not accept $name"
  if (cd "$man_dir" && grep -l -F -e "${name//-/\\-}" -e "$name" $pages) >"$tmp/found"; then
    fail "hidden flag $name appears in: $(tr '\n' ' ' <"$tmp/found")"
  fi
done
"$bin" login --no-such-flag x --help >/dev/null 2>&1 && fail "login accepts any flag, the check above proves nothing"

exit $status
