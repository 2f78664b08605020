#!/usr/bin/env bash
# Draws the program's own background images, their thumbnails and the application icon
# with ImageMagick. The outputs are committed;
# run this again only to change the artwork.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/assets"

# name  from-colour  to-colour  glow-colour  seed
backgrounds=(
  "kelmora/cosmos_bg         #05060f #1b1240 #6a4cff 11"
  "kelmora/kelmora_bg        #0b1020 #123a4a #2ad1c9 12"
  "kelmora/onyx_bg           #050505 #1c1c1f #5a5a66 13"
  "kelmora/stellar_bg        #020316 #0c2a5a #f2c14e 14"
  "special_edition/asteroid_city #f3d9a4 #e58f65 #7fc8c2 21"
  "special_edition/barbie        #ff4fa3 #ffb3d6 #ffffff 22"
  "special_edition/grafbase      #0d0d12 #1f2a44 #8a7dff 23"
  "special_edition/lumon         #0a2233 #1d4f66 #a9e3f2 24"
  "special_edition/oppenheimer   #120805 #5a1e0a #ff8a2b 25"
  "special_edition/pride         #3b1e6e #b02a5b #ffd23f 26"
  "special_edition/thanksgiving  #2b1406 #7a3b12 #f0a23b 27"
  "special_edition/winter        #0e1f33 #5e86a8 #e8f4ff 28"
  "pembra_bundled/dark_city_bg   #0c2831 #103845 #e9072d 31"
  "pembra_bundled/jellyfish_bg   #050b24 #1a2d6b #ff7ad9 32"
  "pembra_bundled/koi_bg         #06202a #0f4a55 #ff7b2e 33"
  "pembra_bundled/leafy_bg       #07150b #1f4d26 #9be36b 34"
  "pembra_bundled/marble_bg      #1b1b1f #4a4a52 #e6e6ea 35"
  "pembra_bundled/pink_city_bg   #2a0a24 #6e1f5c #ff9ad5 36"
  "pembra_bundled/red_rock_bg    #2a0c06 #7a2412 #ffb27a 37"
  "pembra_bundled/snowy_bg       #1e2a38 #8aa1b8 #ffffff 38"
)

draw() {  # size from to glow seed output
  local size=$1 from=$2 to=$3 glow=$4 seed=$5 dest=$6
  local w=${size%x*} h=${size#*x}
  local layers=(\( -size "$size" radial-gradient:"$glow"-none -resize 140% -gravity center
                -extent "$size" -channel A -evaluate multiply 0.35 +channel \)
                -compose screen -composite
                \( -size "$((w / 8))x$((h / 8))" plasma:"$from-$to" -blur 0x6 -resize "$size!"
                -channel A -evaluate set 18% +channel \) -compose over -composite)
  convert -size "$size" -seed "$seed" gradient:"$from-$to" "${layers[@]}" -strip "$dest"
}

for row in "${backgrounds[@]}"; do
  read -r name from to glow seed <<<"$row"
  mkdir -p "$out/$(dirname "$name")"
  draw 1920x1080 "$from" "$to" "$glow" "$seed" "$out/$name.jpg"
  convert "$out/$name.jpg" -resize 320x180 -quality 85 -strip "$out/$name.thumb.jpg"
done

# The onboarding's previews are the program's own screens, rendered from its pane by
# scripts/render-onboarding-previews.sh.

# The application icon: a prompt chevron and caret on a rounded tile.
convert -size 256x256 xc:none -fill "#123a4a" -draw "roundrectangle 8,8 247,247 48,48" \
  -stroke "#2ad1c9" -strokewidth 22 -fill none -draw "polyline 70,80 130,128 70,176" \
  -stroke none -fill "#e8f4ff" -draw "rectangle 146,164 196,184" -strip \
  "$out/icons/kelmora-icon.png"
