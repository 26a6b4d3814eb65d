#!/usr/bin/env bash
# Fetches the real photographs the segmentation tests compare against.
#
# They come from Debian's python3-skimage package (its sample data, under the
# package's own licence terms; see /usr/share/doc/python3-skimage/copyright
# inside the package). The package is downloaded with `apt-get download`
# and unpacked with `dpkg-deb -x` into .cache/ without installing it; only
# the pictures listed below are kept, each checked against its SHA-256, in
#   .cache/test-photos/
# Nothing here is committed or shipped. Idempotent.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEST="$ROOT/.cache/test-photos"

# "file|sha256"
PHOTOS=(
  "astronaut.png|88431cd9653ccd539741b555fb0a46b61558b301d4110412b5bc28b5e3ea6cb5"
  "camera.png|b0793d2adda0fa6ae899c03989482bff9a42d3d5690fc7e3648f2795d730c23a"
  "coffee.png|cc02f8ca188b167c775a7101b5d767d1e71792cf762c33d6fa15a4599b5a8de7"
  "chelsea.png|596aa1e7cb875eb79f437e310381d26b338a81c2da23439704a73c4651e8c4bb"
  "rocket.jpg|c2dd0de7c538df8d111e479619b129464d0269d0ae5fd18ca91d33a7fdfea95c"
  "motorcycle_left.png|db18e9c4157617403c3537a6ba355dfeafe9a7eabb6b9b94cb33f6525dd49179"
)

ok() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }

missing=0
for row in "${PHOTOS[@]}"; do
  IFS='|' read -r file sum <<<"$row"
  ok "$DEST/$file" "$sum" || missing=1
done
if [ "$missing" -eq 0 ]; then
  echo "install-test-photos: ${#PHOTOS[@]} photographs present"
  exit 0
fi

work="$ROOT/.cache/test-photos-work.$$"
rm -rf "$work"
mkdir -p "$work" "$DEST"
trap 'rm -rf "$work"' EXIT
# apt's sandbox user must be able to write the download folder.
chmod 0777 "$work"
if ! (cd "$work" && apt-get download -qq python3-skimage); then
  # The package lists may be missing or stale on a machine set up earlier.
  apt-get update -qq
  (cd "$work" && apt-get download -qq python3-skimage)
fi
deb="$(ls "$work"/python3-skimage_*.deb | head -n1)"
dpkg-deb -x "$deb" "$work/x"
data="$work/x/usr/lib/python3/dist-packages/skimage/data"
failed=0
for row in "${PHOTOS[@]}"; do
  IFS='|' read -r file sum <<<"$row"
  if ! ok "$data/$file" "$sum"; then
    echo "install-test-photos: $file is missing from the package or does not match its SHA-256" >&2
    failed=1
    continue
  fi
  cp "$data/$file" "$DEST/$file"
done
[ -f "$work/x/usr/share/doc/python3-skimage/copyright" ] && cp "$work/x/usr/share/doc/python3-skimage/copyright" "$DEST/COPYRIGHT"
[ "$failed" -eq 0 ] || exit 1
echo "install-test-photos: installed ${#PHOTOS[@]} photographs into $DEST"
