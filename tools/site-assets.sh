#!/usr/bin/env bash
# Puts the web site's page scripts, icons and formula renderer into
# pkgdown/assets/vendor/ (not committed), from the npm registry at the
# versions tools/site-npm/package.json pins; pkgdown copies them into the site,
# whose pages load them from there (pkgdown/templates/head.html), so the table
# of contents, the search box and the formulas work with no network, wherever
# the site is opened. Does nothing when they are there already. Installs npm
# from Debian when it is missing and we are root.
set -euo pipefail
cd "$(dirname "$0")/.."
dst=pkgdown/assets/vendor
[ -f "$dst/.complete" ] && exit 0

if ! command -v npm >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp tools/site-npm/package.json "$tmp/"
(cd "$tmp" && npm install --no-audit --no-fund --ignore-scripts --omit=dev >/dev/null)
m="$tmp/node_modules"

rm -rf "$dst"
mkdir -p "$dst/katex/contrib" "$dst/fontawesome/css"
cp "$m/headroom.js/dist/headroom.min.js" "$m/headroom.js/dist/jQuery.headroom.min.js" \
   "$m/clipboard/dist/clipboard.min.js" "$m/fuse.js/dist/fuse.min.js" \
   "$m/autocomplete.js/dist/autocomplete.jquery.min.js" "$m/mark.js/dist/mark.min.js" "$dst/"
cp "$m/katex/dist/katex.min.js" "$m/katex/dist/katex.min.css" "$dst/katex/"
cp "$m/katex/dist/contrib/auto-render.min.js" "$dst/katex/contrib/"
cp -r "$m/katex/dist/fonts" "$dst/katex/"
cp "$m/@fortawesome/fontawesome-free/css/all.min.css" \
   "$m/@fortawesome/fontawesome-free/css/v4-shims.min.css" "$dst/fontawesome/css/"
cp -r "$m/@fortawesome/fontawesome-free/webfonts" "$dst/fontawesome/"
for p in headroom.js clipboard fuse.js autocomplete.js mark.js katex @fortawesome/fontawesome-free; do
  echo "$p $(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$m/$p/package.json" | head -n 1)"
done >"$dst/VERSIONS"
touch "$dst/.complete"
