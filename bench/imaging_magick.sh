#!/bin/bash
# The ImageMagick side of bench/imaging_bench: the same work as the manual
# screenshot run on the fixture in $1 (decode each source, draw the caption,
# place the screenshot with Lanczos, then cover-resize with Lanczos, centre-crop,
# flatten onto white and write an RGB PNG for each of the nine store sizes), one
# `convert` per screen, PNG deflate level 1 with the sub filter as ours. $2 is
# the number of screens per language (default 3), $3 the number of languages
# (default 2: en-US and fr-FR).
set -euo pipefail
dir=$1
screens=${2:-3}
languages=(en-US fr-FR)
languages=("${languages[@]:0:${3:-2}}")
font=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf
out=$dir/magick
for lang in "${languages[@]}"; do
  mkdir -p "$out/ios/$lang" "$out/android/$lang/images/phoneScreenshots" "$out/desktop/$lang"
  for n in $(seq 1 "$screens"); do
    nn=$(printf %02d "$n")
    if ((n % 2)); then colour='#3B82F6' ink=white; else colour='#75A7F8' ink=black; fi
    feature=()
    if ((n == 1)); then feature=(\( +clone -resize '1024x500^' -gravity center -extent 1024x500 -background white -alpha remove -alpha off -write "PNG24:$out/android/$lang/images/featureGraphic.png" +delete \)); fi
    convert -quality 11 -filter Lanczos \
      -size 2560x1600 "xc:$colour" -font "$font" -fill "$ink" -gravity north \
      -pointsize 94 -annotate +0+90 "Screen $n title" -pointsize 48 -annotate +0+230 "The subtitle of screen $n" \
      \( "$dir/src/$lang-$n.png" -resize '516x1120!' \) -gravity northwest -geometry +1022+360 -composite \
      \( +clone -resize '1320x2868^' -gravity center -extent 1320x2868 -background white -alpha remove -alpha off -write "PNG24:$out/ios/$lang/iPhone 6.9-$nn.png" +delete \) \
      \( +clone -resize '1290x2796^' -gravity center -extent 1290x2796 -background white -alpha remove -alpha off -write "PNG24:$out/ios/$lang/iPhone 6.7-$nn.png" +delete \) \
      \( +clone -resize '1242x2688^' -gravity center -extent 1242x2688 -background white -alpha remove -alpha off -write "PNG24:$out/ios/$lang/iPhone 6.5-$nn.png" +delete \) \
      \( +clone -resize '2048x2732^' -gravity center -extent 2048x2732 -background white -alpha remove -alpha off -write "PNG24:$out/ios/$lang/iPad-$nn.png" +delete \) \
      \( +clone -resize '1080x2160^' -gravity center -extent 1080x2160 -background white -alpha remove -alpha off -write "PNG24:$out/android/$lang/images/phoneScreenshots/$nn.png" +delete \) \
      "${feature[@]}" \
      \( +clone -resize '1280x800^' -gravity center -extent 1280x800 -background white -alpha remove -alpha off -write "PNG24:$out/desktop/$lang/desktop_mac-$nn.png" +delete \) \
      \( +clone -resize '1280x720^' -gravity center -extent 1280x720 -background white -alpha remove -alpha off -write "PNG24:$out/desktop/$lang/desktop_win-$nn.png" +delete \) \
      \( +clone -resize '1920x1080^' -gravity center -extent 1920x1080 -background white -alpha remove -alpha off -write "PNG24:$out/desktop/$lang/desktop_wide-$nn.png" +delete \) \
      null:
  done
done
