#!/usr/bin/env bash
# Installs the font families that ship with Morvane.
#
# The fonts come from the pinned npm packages @expo-google-fonts/<family>
# (TrueType files under the SIL Open Font License or Apache 2.0). They are
# installed into a private npm folder under .cache/ and their upright TTF
# files (every weight from 100 to 900; italics are not used by text layers)
# are copied, together with each family's licence, into
#   resources/Morvane_Morvane.bundle/Fonts/<package>/
# which the app finds at run time. Nothing here is committed.
#
# Idempotent: a stamp file keyed on the package list makes a second run with
# everything in place return at once. After copying, every file's declared
# family (fc-scan) is checked against the catalogue family it was installed
# for, so a package that renames its family fails here, not at render time.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NPM_DIR="${MORVANE_FONTS_NPM_DIR:-$ROOT/.cache/fonts-npm}"
DEST="$ROOT/resources/Morvane_Morvane.bundle/Fonts"
LAYOUT_VERSION=1

# "Catalogue family|npm package@version", one per shipped family.
PACKAGES=(
  "Alegreya|@expo-google-fonts/alegreya@0.4.2"
  "Alfa Slab One|@expo-google-fonts/alfa-slab-one@0.4.1"
  "Amatic SC|@expo-google-fonts/amatic-sc@0.4.2"
  "Anton|@expo-google-fonts/anton@0.4.2"
  "Archivo|@expo-google-fonts/archivo@0.4.2"
  "Bad Script|@expo-google-fonts/bad-script@0.4.1"
  "Baloo 2|@expo-google-fonts/baloo-2@0.4.2"
  "Bangers|@expo-google-fonts/bangers@0.4.1"
  "Barlow|@expo-google-fonts/barlow@0.4.1"
  "Barlow Condensed|@expo-google-fonts/barlow-condensed@0.4.1"
  "Be Vietnam Pro|@expo-google-fonts/be-vietnam-pro@0.4.1"
  "Bebas Neue|@expo-google-fonts/bebas-neue@0.4.1"
  "Big Shoulders Display|@expo-google-fonts/big-shoulders-display@0.2.3"
  "Bitter|@expo-google-fonts/bitter@0.4.2"
  "Bungee|@expo-google-fonts/bungee@0.4.1"
  "Caveat|@expo-google-fonts/caveat@0.4.2"
  "Chakra Petch|@expo-google-fonts/chakra-petch@0.4.1"
  "Chonburi|@expo-google-fonts/chonburi@0.1.0"
  "Comfortaa|@expo-google-fonts/comfortaa@0.4.2"
  "Cormorant Garamond|@expo-google-fonts/cormorant-garamond@0.4.1"
  "Crimson Pro|@expo-google-fonts/crimson-pro@0.4.2"
  "DM Sans|@expo-google-fonts/dm-sans@0.4.2"
  "Dancing Script|@expo-google-fonts/dancing-script@0.4.2"
  "EB Garamond|@expo-google-fonts/eb-garamond@0.4.3"
  "Exo 2|@expo-google-fonts/exo-2@0.4.2"
  "Fira Sans|@expo-google-fonts/fira-sans@0.4.1"
  "Fredoka|@expo-google-fonts/fredoka@0.4.1"
  "IBM Plex Sans|@expo-google-fonts/ibm-plex-sans@0.4.1"
  "Inter|@expo-google-fonts/inter@0.4.2"
  "Itim|@expo-google-fonts/itim@0.4.1"
  "JetBrains Mono|@expo-google-fonts/jetbrains-mono@0.4.1"
  "Josefin Sans|@expo-google-fonts/josefin-sans@0.4.2"
  "Jost|@expo-google-fonts/jost@0.4.2"
  "Kanit|@expo-google-fonts/kanit@0.4.1"
  "League Spartan|@expo-google-fonts/league-spartan@0.4.2"
  "Lexend|@expo-google-fonts/lexend@0.4.1"
  "Libre Franklin|@expo-google-fonts/libre-franklin@0.4.2"
  "Lobster|@expo-google-fonts/lobster@0.4.1"
  "Lora|@expo-google-fonts/lora@0.4.2"
  "Mali|@expo-google-fonts/mali@0.4.1"
  "Manrope|@expo-google-fonts/manrope@0.4.2"
  "Marck Script|@expo-google-fonts/marck-script@0.4.1"
  "Merriweather|@expo-google-fonts/merriweather@0.4.2"
  "Montserrat|@expo-google-fonts/montserrat@0.4.2"
  "Montserrat Alternates|@expo-google-fonts/montserrat-alternates@0.4.1"
  "Mulish|@expo-google-fonts/mulish@0.4.2"
  "Neucha|@expo-google-fonts/neucha@0.4.1"
  "Noto Sans|@expo-google-fonts/noto-sans@0.4.2"
  "Noto Serif|@expo-google-fonts/noto-serif@0.4.2"
  "Nunito|@expo-google-fonts/nunito@0.4.2"
  "Open Sans|@expo-google-fonts/open-sans@0.4.2"
  "Oswald|@expo-google-fonts/oswald@0.4.2"
  "Outfit|@expo-google-fonts/outfit@0.4.3"
  "Pacifico|@expo-google-fonts/pacifico@0.4.1"
  "Pangolin|@expo-google-fonts/pangolin@0.4.1"
  "Patrick Hand|@expo-google-fonts/patrick-hand@0.4.1"
  "Pattaya|@expo-google-fonts/pattaya@0.2.3"
  "Philosopher|@expo-google-fonts/philosopher@0.4.1"
  "Playfair Display|@expo-google-fonts/playfair-display@0.4.2"
  "Plus Jakarta Sans|@expo-google-fonts/plus-jakarta-sans@0.4.2"
  "Poppins|@expo-google-fonts/poppins@0.4.1"
  "Prata|@expo-google-fonts/prata@0.4.1"
  "Prompt|@expo-google-fonts/prompt@0.4.1"
  "Quicksand|@expo-google-fonts/quicksand@0.4.1"
  "Raleway|@expo-google-fonts/raleway@0.4.2"
  "Roboto|@expo-google-fonts/roboto@0.4.3"
  "Roboto Condensed|@expo-google-fonts/roboto-condensed@0.4.2"
  "Roboto Mono|@expo-google-fonts/roboto-mono@0.4.2"
  "Roboto Slab|@expo-google-fonts/roboto-slab@0.4.2"
  "Rubik|@expo-google-fonts/rubik@0.4.2"
  "Russo One|@expo-google-fonts/russo-one@0.4.1"
  "Saira|@expo-google-fonts/saira@0.4.2"
  "Source Sans 3|@expo-google-fonts/source-sans-3@0.4.1"
  "Space Grotesk|@expo-google-fonts/space-grotesk@0.4.1"
  "Space Mono|@expo-google-fonts/space-mono@0.4.2"
  "Sriracha|@expo-google-fonts/sriracha@0.4.1"
  "Teko|@expo-google-fonts/teko@0.4.1"
  "Vollkorn|@expo-google-fonts/vollkorn@0.4.1"
  "Work Sans|@expo-google-fonts/work-sans@0.4.2"
  "Yeseva One|@expo-google-fonts/yeseva-one@0.4.1"
)

stamp_text() {
  printf 'layout %s\n' "$LAYOUT_VERSION"
  printf '%s\n' "${PACKAGES[@]}"
}
want_stamp="$(stamp_text | sha256sum | cut -d' ' -f1)"
stamp_file="$DEST/.stamp"

if [ -f "$stamp_file" ] && [ "$(head -n1 "$stamp_file")" = "$want_stamp" ]; then
  # The stamp also records how many font files were copied; a folder that
  # lost files since is filled again.
  want_count="$(sed -n 2p "$stamp_file")"
  have_count="$(find "$DEST" -type f -name '*.ttf' | wc -l)"
  if [ "$want_count" = "$have_count" ]; then
    echo "install-fonts: ${#PACKAGES[@]} families present"
    exit 0
  fi
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "install-fonts: npm is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
if ! command -v fc-scan >/dev/null 2>&1; then
  echo "install-fonts: fc-scan is not installed (package fontconfig)" >&2
  exit 1
fi

pkgrefs=()
for row in "${PACKAGES[@]}"; do pkgrefs+=("${row#*|}"); done

mkdir -p "$NPM_DIR"
# A package.json of our own keeps npm from walking up into another project.
[ -f "$NPM_DIR/package.json" ] || printf '{ "name": "morvane-fonts", "private": true }\n' > "$NPM_DIR/package.json"
echo "install-fonts: installing ${#pkgrefs[@]} font packages with npm"
npm install --no-audit --no-fund --no-save --loglevel=error --prefix "$NPM_DIR" "${pkgrefs[@]}"

staging="$ROOT/.cache/fonts-staging.$$"
rm -rf "$staging"
mkdir -p "$staging"
trap 'rm -rf "$staging"' EXIT

failed=0
count=0
for row in "${PACKAGES[@]}"; do
  family="${row%%|*}"
  pkgref="${row#*|}"
  pkg="${pkgref%@*}"                      # @expo-google-fonts/<name>
  name="${pkg#@expo-google-fonts/}"
  src="$NPM_DIR/node_modules/$pkg"
  if [ ! -d "$src" ]; then
    echo "install-fonts: $pkg missing after npm install" >&2
    failed=1
    continue
  fi
  out="$staging/$name"
  mkdir -p "$out"
  n=0
  while IFS= read -r -d '' ttf; do
    declared="$(fc-scan --format '%{family[0]}' "$ttf")"
    if [ "$declared" != "$family" ]; then
      echo "install-fonts: $ttf declares family '$declared', expected '$family'" >&2
      failed=1
    fi
    cp "$ttf" "$out/"
    n=$((n + 1))
  done < <(find "$src" -type f -name '*.ttf' ! -iname '*italic*' -print0)
  if [ "$n" -eq 0 ]; then
    echo "install-fonts: $pkg holds no upright TTF file" >&2
    failed=1
  fi
  [ -f "$src/LICENSE_FONT" ] && cp "$src/LICENSE_FONT" "$out/LICENSE.txt"
  count=$((count + n))
done

if [ "$failed" -ne 0 ]; then
  echo "install-fonts: failed; $DEST left unchanged" >&2
  exit 1
fi

printf '%s\n%s\n' "$want_stamp" "$count" > "$staging/.stamp"
rm -rf "$DEST"
mkdir -p "$(dirname "$DEST")"
mv "$staging" "$DEST"
trap - EXIT
echo "install-fonts: installed $count font files of ${#PACKAGES[@]} families into $DEST"
