#!/usr/bin/env bash
# Builds the web site (tools/build-site.sh) and opens every page in headless
# Chromium with the network off, as a reader without a connection would meet
# it. Fails when a page has an error:
#   - an asset that does not load (a script, style sheet, font or image),
#   - a script error,
#   - raw TeX left unrendered (\(, \[, $$, \eqn, \deqn outside code),
#   - an empty "On this page" list on a page that has sections,
#   - a search box that was not set up, or that lists no result for a
#     query typed into it (on the pages in $SEARCH, page?query),
# and takes screenshots of the whole length of the pages named in $SHOTS,
# into <site>/screenshots/.
#
#   bash tools/check-site.sh [site-directory]
# SKIP_BUILD=1 checks a site already built there. The browser is $CHROMIUM
# when set (a command name or a path), else chromium or chromium-browser on
# PATH; Chromium is installed from Debian when none is found and we are root.
# Chromium refuses to start its sandbox as root, so only then does it run
# without one.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-site}"
[ -n "${SKIP_BUILD:-}" ] || bash tools/build-site.sh "$out"
out=$(cd "$out" && pwd)

if [ -n "${CHROMIUM:-}" ]; then
  browser=$(command -v "$CHROMIUM" || true)
  [ -n "$browser" ] || { echo "CHROMIUM=$CHROMIUM is not a command" >&2; exit 1; }
else
  browser=$(command -v chromium || command -v chromium-browser || true)
fi
if [ -z "$browser" ] && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium
  browser=$(command -v chromium)
fi
[ -n "$browser" ] || { echo "Chromium is not installed" >&2; exit 1; }

# no network: a network namespace of its own where we may make one, and in
# any case every host name resolving to nothing
netoff=()
sandbox=()
if [ "$(id -u)" = 0 ]; then sandbox=(--no-sandbox); fi
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then netoff=(unshare -n); fi
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
chrome() {
  "${netoff[@]}" "$browser" --headless "${sandbox[@]}" --disable-gpu \
    --disable-background-networking --no-first-run --disable-component-update \
    --disable-sync --disable-extensions --host-resolver-rules="MAP * ~NOTFOUND" \
    --user-data-dir="$profile/$RANDOM$RANDOM" --enable-logging=stderr --v=0 \
    --virtual-time-budget=10000 --run-all-compositor-stages-before-draw "$@"
}

SHOTS=${SHOTS:-"index.html articles/parvolen.html articles/models.html articles/networks.html
  reference/index.html reference/parvolen.html reference/plot.parvolen.html
  reference/sparse_estimates.html reference/sensitivity.html reference/compare_networks.html
  reference/partial_correlations.html reference/check_approximation.html"}
# pages whose search box is used: the home page, and one a directory down
# (the index's paths are rewritten for the page that is open)
SEARCH=${SEARCH:-"index.html?shrinkage reference/sensitivity.html?horseshoe"}
mkdir -p "$out/screenshots"
problems=0
pages=$(cd "$out" && find . -name '*.html' -not -path './screenshots/*' | sed 's|^\./||' | sort)
for page in $pages; do
  url="file://$out/$page"
  chrome --dump-dom "$url" >"$profile/dom.html" 2>"$profile/log.txt" || true
  issues=$(Rscript tools/check-page.R "$profile/dom.html" "$profile/log.txt" "$page" "$out/$page")
  if [ -n "$issues" ]; then
    problems=$((problems + 1))
    printf '%s\n%s\n' "$page:" "$issues" >&2
  fi
done

# screenshots of whole pages and the search box at work, through the
# browser's DevTools pipe (tools/site-browser.js; Node from Debian)
if ! command -v node >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs
fi
command -v node >/dev/null 2>&1 || { echo "Node.js is not installed" >&2; exit 1; }
set -f  # the page?query words are no patterns
if ! "${netoff[@]}" node tools/site-browser.js "$out" "$out/screenshots" "$browser" \
    "${sandbox[@]}" --disable-gpu --disable-background-networking --no-first-run \
    --disable-component-update --disable-sync --disable-extensions --hide-scrollbars \
    --host-resolver-rules="MAP * ~NOTFOUND" --user-data-dir="$profile/devtools" \
    -- $SHOTS $SEARCH >"$profile/browser.txt" 2>&1; then
  sed 's/^/  /' "$profile/browser.txt" >&2
  problems=$((problems + 1))
fi
set +f
for page in $SHOTS; do
  shot="$out/screenshots/$(echo "$page" | tr '/' '_' | sed 's/\.html$/.png/')"
  [ -s "$shot" ] || { echo "no screenshot of $page" >&2; problems=$((problems + 1)); }
done
n=$(echo "$pages" | wc -w)
if [ "$problems" -gt 0 ]; then
  echo "$problems of $n pages have errors" >&2
  exit 1
fi
echo "$n pages open without errors offline; screenshots in $out/screenshots/"
