#!/usr/bin/env bash
# Renders KOPEL's screen to a PNG: the program runs in tmux at 80 x 25, the
# screen is captured with its colours and drawn cell by cell in the PC's own
# colours.
#
#   bash scripts/screenshot.sh [OUT.png] [-- KEYS...]
#
# OUT.png defaults to docs/images/main-screen.png.  KEYS are tmux key names
# sent before the capture (for example: -- 2 to open the receive window).
# KOPEL=path/to/kopel chooses the binary (default build/kopel, built when
# missing).  Installs what it needs on Debian (scripts/setup.sh with Pillow
# and the DejaVu fonts).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=docs/images/main-screen.png
if [ $# -gt 0 ] && [ "$1" != "--" ]; then OUT=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
KEYS=("$@")

bash scripts/setup.sh python3 python3-pil fonts-dejavu-core

KOPEL=${KOPEL:-build/kopel}
if [ ! -x "$KOPEL" ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOPEL_WERROR=ON -DCMAKE_CXX_COMPILER=g++ >/dev/null
    cmake --build build
fi
KOPEL=$(realpath "$KOPEL")
# This user's cables lie in a directory of the user's own.
cable_dir=$(dirname "$("$KOPEL" --cable-path)")

SOCK=kopel_screenshot_$$
WORK=$(mktemp -d)
CABLE=screenshot_$$
trap 'tmux -L "$SOCK" kill-server 2>/dev/null; sleep 0.2; rm -rf "$WORK"; rm -f "$cable_dir"/kopel-cable-"$CABLE"' EXIT
printf 'set -g status off\nset -g default-terminal xterm-256color\n' > "$WORK/tmux.conf"
tmux -L "$SOCK" -f "$WORK/tmux.conf" new-session -d -x 80 -y 25 -c "$WORK" \
    -e LANG=C.UTF-8 "'$KOPEL' --cable=$CABLE; sleep 5"
for _ in $(seq 100); do
    tmux -L "$SOCK" capture-pane -p | grep -q 'Functie Toetsen' && break
    sleep 0.1
done
for key in "${KEYS[@]}"; do
    tmux -L "$SOCK" send-keys "$key"
    sleep 0.3
done
sleep 0.5
tmux -L "$SOCK" capture-pane -p -e > "$WORK/screen.ans"
tmux -L "$SOCK" send-keys F7

mkdir -p "$(dirname "$OUT")"
/usr/bin/python3 - "$WORK/screen.ans" "$OUT" <<'EOF'
import re
import sys

from PIL import Image, ImageDraw, ImageFont

# The 16 colours of the PC's text mode, in the terminal's numbering
# (0 black, 1 red, 2 green, 3 yellow/brown, 4 blue, 5 magenta, 6 cyan, 7 grey).
PALETTE = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
COLUMNS, ROWS = 80, 25

def colour(n):
    if n < 16:
        return PALETTE[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return (steps[n // 36], steps[n // 6 % 6], steps[n % 6])
    grey = 8 + (n - 232) * 10
    return (grey, grey, grey)

def parse(text):
    """Rows of (character, foreground, background) from an SGR capture."""
    rows = []
    fg, bg, bold, reverse = 7, 0, False, False
    for line in text.split("\n")[:ROWS]:
        cells = []
        for token in re.findall(r"\x1b\[[0-9;]*m|.", line):
            if not token.startswith("\x1b"):
                f = fg + 8 if bold and fg < 8 else fg
                cells.append((token, bg, f) if reverse else (token, f, bg))
                continue
            codes = [int(c) if c else 0 for c in token[2:-1].split(";")]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    fg, bg, bold, reverse = 7, 0, False, False
                elif c == 1:
                    bold = True
                elif c == 22:
                    bold = False
                elif c == 7:
                    reverse = True
                elif c == 27:
                    reverse = False
                elif 30 <= c <= 37:
                    fg = c - 30
                elif 90 <= c <= 97:
                    fg = c - 90 + 8
                elif c == 39:
                    fg = 7
                elif 40 <= c <= 47:
                    bg = c - 40
                elif 100 <= c <= 107:
                    bg = c - 100 + 8
                elif c == 49:
                    bg = 0
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    if c == 38:
                        fg = codes[i + 2]
                    else:
                        bg = codes[i + 2]
                    i += 2
                i += 1
        cells += [(" ", 7, 0)] * (COLUMNS - len(cells))
        rows.append(cells[:COLUMNS])
    while len(rows) < ROWS:
        rows.append([(" ", 7, 0)] * COLUMNS)
    return rows

font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 18)
ascent, descent = font.getmetrics()
width, height = round(font.getlength("M")), ascent + descent
rows = parse(open(sys.argv[1], encoding="utf-8").read())
image = Image.new("RGB", (COLUMNS * width, ROWS * height), PALETTE[0])
draw = ImageDraw.Draw(image)
for y, cells in enumerate(rows):
    for x, (char, fg, bg) in enumerate(cells):
        box = (x * width, y * height, (x + 1) * width - 1, (y + 1) * height - 1)
        draw.rectangle(box, fill=colour(bg))
        if char != " ":
            draw.text((x * width, y * height), char, font=font, fill=colour(fg))
image.save(sys.argv[2])
print(sys.argv[2])
EOF
