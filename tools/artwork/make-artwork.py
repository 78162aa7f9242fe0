#!/usr/bin/env python3
"""Draws the artwork of TarvoTool.exe with ImageMagick into ui/res/: the five PNG strips of the
image controls and the application icon. The results are committed; run this after changing a
drawing and look at the images before committing them.

  close_button.png     PNG 133   36 x 12   3 frames side by side (12 x 12)
  group_button.png     PNG 145   30 x 12   3 frames side by side (10 x 12)
  download_button.png  PNG 146  186 x 22   3 frames side by side (62 x 22)
  main_button.png      PNG 134  310 x 160  4 frames stacked (310 x 40)
  guide_picture.png    PNG 144  921 x 184  3 panels side by side (307 x 184)
  TarvoTool.ico        icon 155  16, 32, 48, 64 and 256 px

Each strip is also written for larger screens, as <name>_150.png (1.5x, PNG number + 100, for 144
DPI) and <name>_200.png (2x, PNG number + 200, for 192 DPI): every frame's size times the scale,
rounded half up as the program rounds, drawn from the same large drawing.

Every strip is fully opaque on white (the dialog's surface). Shapes are drawn at a multiple of their
final size and reduced with a box filter, which gives clean anti-aliased edges. Drawings are MVG,
ImageMagick's vector language; each gradient-filled shape is drawn as a layer of its own (a fill
pattern would otherwise stay in force for the rest of a drawing), and curves are drawn as chains of
short lines (open paths are stroked closed by ImageMagick 6).
"""
import os
import subprocess
import sys
import tempfile

RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'ui', 'res')
FONT = os.environ.get('TARVO_ART_FONT', '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc')

# The product's colours.
BLUE = '#00a8ff'
GREEN = '#2fcf86'
DEEP_BLUE = '#1897f2'
ORANGE = '#ff6a3d'
INK = '#222833'
GREY_TEXT = '#8a929d'
PHONE = '#2b303a'


def convert(*args):
    subprocess.run(['convert', *map(str, args)], check=True)


def opaque(source, name):
    """Flattens on white and writes a 32-bit RGBA PNG whose alpha is 255 everywhere."""
    convert(source, '-background', 'white', '-alpha', 'remove', '-alpha', 'off', '+repage', '-strip',
            '-alpha', 'set', 'PNG32:' + os.path.join(RES, name))


def reduce(source, width, height, target):
    convert(source, '-filter', 'box', '-resize', f'{width}x{height}!', target)


# The scales each strip is written at (file suffix, numerator, denominator): 1x for 96 DPI, 1.5x for
# 144 and 2x for 192.
SCALES = [('', 1, 1), ('_150', 3, 2), ('_200', 2, 1)]


def scaled(length, numerator, denominator):
    """A length at a scale, rounded half up (as MulDiv rounds)."""
    return (length * numerator + denominator // 2) // denominator


def write_strip(work, name, bigs, width, height, stack):
    """Writes <name>.png and its larger copies from one large drawing per frame; each frame is
    width x height at 1x."""
    for suffix, num, den in SCALES:
        frames = []
        for n, big in enumerate(bigs):
            frame = os.path.join(work, f'{name}{suffix}_{n}.png')
            reduce(big, scaled(width, num, den), scaled(height, num, den), frame)
            frames.append(frame)
        joined = os.path.join(work, f'{name}{suffix}.png')
        convert(*frames, '-append' if stack else '+append', joined)
        opaque(joined, f'{name}{suffix}.png')


class Drawing:
    """An MVG drawing made of layers, painted in order."""

    def __init__(self):
        self.layers = ['']
        self.gradients = 0

    def add(self, mvg):
        self.layers[-1] += '\n' + mvg
        return self

    def gradient(self, shape, x0, y0, x1, y1, c0, c1):
        """A shape filled with a linear gradient from (x0,y0) in c0 to (x1,y1) in c1."""
        self.gradients += 1
        name = f'g{self.gradients}'
        self.layers.append(f"push defs push gradient '{name}' linear {x0},{y0} {x1},{y1} "
                           f"stop-color '{c0}' 0 stop-color '{c1}' 1 pop gradient pop defs "
                           f"fill 'url(#{name})' stroke none {shape}")
        self.layers.append('')
        return self

    def curve(self, points, width, colour, steps=40):
        """A cubic Bezier curve through four control points, stroked with round ends."""
        (ax, ay), (bx, by), (cx, cy), (dx, dy) = points
        chain = []
        for i in range(steps + 1):
            t = i / steps
            u = 1 - t
            chain.append((u**3 * ax + 3 * u * u * t * bx + 3 * u * t * t * cx + t**3 * dx,
                          u**3 * ay + 3 * u * u * t * by + 3 * u * t * t * cy + t**3 * dy))
        lines = ' '.join(f'line {x0:.1f},{y0:.1f} {x1:.1f},{y1:.1f}'
                         for (x0, y0), (x1, y1) in zip(chain, chain[1:]))
        return self.add(f"push graphic-context fill none stroke '{colour}' stroke-width {width} "
                        f"stroke-linecap round {lines} pop graphic-context")

    def render(self, width, height, target):
        args = ['-size', f'{width}x{height}', 'xc:white']
        for layer in self.layers:
            if layer.strip():
                args += ['-draw', f"font '{FONT}'\n{layer}"]
        convert(*args, target)


# ---------------------------------------------------------------------------------------------
# Small strips


def close_button(work):
    """PNG 133: a thin cross in dark, mid and light grey. At 1x it is drawn pixel by pixel without
    anti-aliasing; the larger copies are drawn at 8x their size and reduced."""
    colours = ['#3c3c3c', '#7d7d7d', '#bdbdbd']
    frames = []
    for n, colour in enumerate(colours):
        frame = os.path.join(work, f'close{n}.png')
        convert('-size', '12x12', 'xc:white', '+antialias', '-stroke', colour, '-strokewidth', 1,
                '-draw', 'line 2,2 9,9', '-draw', 'line 9,2 2,9', frame)
        frames.append(frame)
    convert(*frames, '+append', os.path.join(work, 'close.png'))
    opaque(os.path.join(work, 'close.png'), 'close_button.png')
    for suffix, num, den in SCALES[1:]:
        size = scaled(12, num, den)
        k = 8 * size / 12  # drawing pixels per 1x pixel
        frames = []
        for n, colour in enumerate(colours):
            big = os.path.join(work, f'close_big{n}.png')
            # The 1x cross covers pixels 2..9, that is from 2 to 10 in pixel edges.
            a, b, w = 2.5 * k, 9.5 * k, k
            convert('-size', f'{size * 8}x{size * 8}', 'xc:white', '-stroke', colour, '-strokewidth', f'{w:.1f}',
                    '-draw', f'line {a:.1f},{a:.1f} {b:.1f},{b:.1f}', '-draw', f'line {b:.1f},{a:.1f} {a:.1f},{b:.1f}',
                    big)
            frame = os.path.join(work, f'close{suffix}_{n}.png')
            reduce(big, size, size, frame)
            frames.append(frame)
        convert(*frames, '+append', os.path.join(work, f'close{suffix}.png'))
        opaque(os.path.join(work, f'close{suffix}.png'), f'close_button{suffix}.png')


def group_button(work):
    """PNG 145: two overlapping chat bubbles, cyan to blue: normal, brighter, faded (8x)."""
    bigs = []
    for n, (top, bottom) in enumerate([('#22d4e8', '#1c7cf2'), ('#5be6f5', '#3f97ff'),
                                       ('#b5eef6', '#a9c9f7')]):
        d = Drawing()
        # The back bubble, lighter, then a white gap and the front bubble.
        d.gradient("roundrectangle 30,6 78,50 14,14 polygon 62,46 74,46 72,60", 30, 6, 78, 60, '#bdf3fa',
                   top)
        d.add("fill white roundrectangle -4,22 64,84 19,19 polygon 4,66 32,66 2,98")
        d.gradient("roundrectangle 2,28 58,78 15,15 polygon 10,70 26,70 8,92", 2, 28, 40, 92, top, bottom)
        d.add("fill white circle 18,53 18,47 circle 42,53 42,47")
        big = os.path.join(work, f'group_big{n}.png')
        d.render(80, 96, big)
        bigs.append(big)
    write_strip(work, 'group_button', bigs, 10, 12, stack=False)


def download_button(work):
    """PNG 146: an outlined pill in blue: normal, slightly brighter, pale (4x). The button draws
    its text over it."""
    bigs = []
    for n, (stroke, fill) in enumerate([(BLUE, 'white'), ('#2ebcff', '#eef9ff'), ('#a9e1ff', 'white')]):
        big = os.path.join(work, f'pill_big{n}.png')
        Drawing().add(f"fill '{fill}' stroke '{stroke}' stroke-width 5 roundrectangle 6,6 241,81 37,37") \
            .render(248, 88, big)
        bigs.append(big)
    write_strip(work, 'download_button', bigs, 62, 22, stack=False)


def main_button(work):
    """PNG 134: a filled rounded bar with a green-to-blue gradient: normal, brighter (hover), pale
    (pressed), plain light grey (disabled); frames stacked (4x)."""
    bigs = []
    for n, (left, right) in enumerate([(GREEN, DEEP_BLUE), ('#4fe09b', '#3aabff'), ('#9fe6c4', '#93cdf7'),
                                       ('#d3d6da', '#d3d6da')]):
        big = os.path.join(work, f'bar_big{n}.png')
        Drawing().gradient('roundrectangle 0,0 1239,159 30,30', 0, 80, 1239, 80, left, right).render(1240, 160, big)
        bigs.append(big)
    write_strip(work, 'main_button', bigs, 310, 40, stack=True)


# ---------------------------------------------------------------------------------------------
# Guide panels, drawn at 2x (614 x 368 each)


def phone(d, x0, y0, x1, y1):
    """A phone's body and speaker; the screen is the caller's."""
    mid = (x0 + x1) // 2
    d.add(f"fill '{PHONE}' stroke none roundrectangle {x0},{y0} {x1},{y1} 26,26 "
          f"fill '#4a515e' roundrectangle {mid - 18},{y0 + 11} {mid + 18},{y0 + 16} 3,3")


def switch(d, x, y, on, scale=1):
    """A toggle switch with its top-left corner at x,y."""
    w, h, r = 34 * scale, 18 * scale, 9 * scale
    track = GREEN if on else '#d5d9de'
    knob_x = x + w - r if on else x + r
    d.add(f"fill '{track}' stroke none roundrectangle {x},{y} {x + w},{y + h} {r},{r} "
          f"fill white circle {knob_x},{y + r} {knob_x},{y + 2 * scale}")


def assistant_icon(d, x, y, size, radius):
    """The assistant's icon: a gradient rounded square with a white game pad."""
    d.gradient(f'roundrectangle {x},{y} {x + size},{y + size} {radius},{radius}', x, y + size / 2, x + size,
               y + size / 2, GREEN, DEEP_BLUE)
    k = size / 132
    cx, cy = x + size / 2, y + size / 2 + 2 * k

    def s(v):
        return round(v * k)

    d.add(f"fill white stroke none roundrectangle {cx - s(44)},{cy - s(22)} {cx + s(44)},{cy + s(24)} "
          f"{s(22)},{s(22)} "
          f"fill '{DEEP_BLUE}' rectangle {cx - s(30)},{cy - s(4)} {cx - s(10)},{cy + s(4)} "
          f"rectangle {cx - s(24)},{cy - s(11)} {cx - s(16)},{cy + s(11)} "
          f"fill '{GREEN}' circle {cx + s(15)},{cy - s(6)} {cx + s(15)},{cy - s(12)} "
          f"fill '#ffb35c' circle {cx + s(28)},{cy + s(6)} {cx + s(28)},{cy}")


def panel_connect():
    """Panel 0: a laptop and a phone joined by a USB cable; the phone shows that it is connected."""
    d = Drawing()
    # laptop with our window on its screen
    d.add("fill '#3b4250' roundrectangle 44,78 330,252 14,14")
    d.gradient('rectangle 56,90 318,240', 0, 90, 0, 240, '#eaf6ff', '#d2eaff')
    d.add("fill white stroke '#d6e2ee' stroke-width 2 roundrectangle 112,114 262,222 10,10 stroke none "
          "fill '#c9d3dd' roundrectangle 128,132 214,140 4,4 "
          "fill '#dde4eb' roundrectangle 128,150 246,156 3,3 roundrectangle 128,164 230,170 3,3")
    d.gradient('roundrectangle 128,190 246,208 6,6', 128, 199, 246, 199, GREEN, DEEP_BLUE)
    d.add("fill '#cdd3db' polygon 20,252 356,252 346,274 30,274 "
          "fill '#aeb6c0' roundrectangle 160,252 216,258 3,3 "
          "fill '#8d96a3' roundrectangle 350,254 368,266 2,2")
    # the cable from the laptop's side port to the phone's bottom
    d.curve([(368, 260), (430, 262), (410, 354), (470, 352)], 7, BLUE)
    d.curve([(470, 352), (496, 351), (500, 346), (500, 336)], 7, BLUE)
    d.add(f"fill '{BLUE}' font-size 22 text 330,326 'USB'")
    phone(d, 430, 36, 570, 306)
    d.gradient('rectangle 440,60 560,282', 0, 60, 0, 282, '#eaf6ff', '#d2eaff')
    # the phone's notice that USB is connected
    d.add("fill white stroke '#d6e2ee' stroke-width 2 roundrectangle 448,78 552,124 8,8 stroke none "
          f"fill '{BLUE}' circle 468,101 468,89 "
          "fill white font-size 15 text 463,107 'U' "
          "fill '#c9d3dd' roundrectangle 486,92 540,98 3,3 "
          "fill '#dde4eb' roundrectangle 486,106 528,111 3,3 roundrectangle 452,140 548,146 3,3 "
          "roundrectangle 452,156 530,162 3,3")
    # plug in the phone's port
    d.add("fill '#5b6472' roundrectangle 488,300 512,336 5,5 fill '#9aa3af' rectangle 494,300 506,306")
    # connected: a green check badge
    d.add(f"fill '{GREEN}' stroke white stroke-width 4 circle 566,44 566,22 "
          "fill none stroke white stroke-width 5 stroke-linecap round "
          "line 556,44 563,52 line 563,52 577,36")
    return d


def panel_debugging():
    """Panel 1: the phone's developer options with USB debugging turned on and highlighted, and
    that row shown enlarged beside the phone."""
    d = Drawing()
    phone(d, 42, 12, 248, 356)
    d.add(f"fill white rectangle 54,38 236,330 fill '{BLUE}' rectangle 54,38 236,80 "
          "fill none stroke white stroke-width 3 stroke-linecap round line 72,50 64,59 line 64,59 72,68 "
          "stroke none fill white font-size 19 text 84,66 '开发者选项'")
    y = 86
    for label, on in [('保持唤醒状态', False), ('USB调试', True), ('USB安装', False), ('显示触摸操作', False),
                      ('指针位置', False)]:
        if on:
            d.add(f"fill '#e6f5ff' rectangle 54,{y} 236,{y + 44} "
                  f"fill none stroke '{ORANGE}' stroke-width 3 roundrectangle 56,{y + 1} 234,{y + 43} 6,6")
        d.add(f"stroke none fill '#2d3340' font-size 16 text 66,{y + 28} '{label}'")
        switch(d, 192, y + 13, on)
        d.add(f"fill '#edf0f3' rectangle 54,{y + 44} 236,{y + 45}")
        y += 45
    # the highlighted row, enlarged
    d.add("fill none stroke '#ffc2ad' stroke-width 2 line 236,131 306,140 line 236,175 306,236 stroke none "
          "fill '#eef1f4' roundrectangle 310,142 596,246 16,16 "
          f"fill white stroke '{ORANGE}' stroke-width 4 roundrectangle 306,136 592,240 16,16 stroke none "
          f"fill '{INK}' font-size 32 text 328,186 'USB调试' "
          f"fill '{GREY_TEXT}' font-size 17 text 330,218 '连接USB后启用调试模式'")
    switch(d, 506, 164, True, 2)
    d.add(f"fill '{BLUE}' font-size 24 text 306,100 '打开“USB调试”'")
    return d


def panel_assistant():
    """Panel 2: the assistant's icon with its name, and an arrow to the same icon on the phone."""
    d = Drawing()
    d.add("fill '#e6ebf0' roundrectangle 58,70 190,202 32,32")
    assistant_icon(d, 52, 62, 132, 32)
    d.add(f"fill '{INK}' font-size 30 text 54,250 'Tarvo助手' "
          f"fill '{GREY_TEXT}' font-size 18 text 70,282 '免root版，打开它'")
    phone(d, 392, 12, 580, 356)
    d.gradient('rectangle 404,38 568,330', 0, 38, 0, 330, '#e3f3ff', '#f6fbff')
    d.add("fill '#9aa6b4' rectangle 412,47 440,52 rectangle 536,46 560,53")
    colours = ['#ffb35c', '#7ad08f', '#9fb7ff', None, '#ff8a8a', '#c39bff', '#6fd3e0', '#ffd166', '#a7b4c2',
               '#f59ac4', '#8fd0ff', '#b8e07a']
    for i, colour in enumerate(colours):
        x, y = 418 + (i % 3) * 54, 74 + (i // 3) * 62
        if colour is None:
            assistant_icon(d, x, y, 40, 10)
            d.add(f"fill '#4a5260' roundrectangle {x + 4},{y + 46} {x + 36},{y + 51} 2,2 "
                  f"fill none stroke '{ORANGE}' stroke-width 4 circle {x + 20},{y + 23} {x + 20},{y - 7}")
        else:
            d.add(f"fill '{colour}' stroke none roundrectangle {x},{y} {x + 40},{y + 40} 10,10 "
                  f"fill white circle {x + 20},{y + 20} {x + 20},{y + 11} "
                  f"fill '#b4bec9' roundrectangle {x + 6},{y + 46} {x + 34},{y + 50} 2,2")
    # the arrow from the big icon to the app on the phone
    d.curve([(206, 118), (260, 66), (340, 76), (384, 130)], 7, ORANGE)
    d.add(f"fill '{ORANGE}' stroke none polygon 402,156 372,140 396,120")
    return d


def guide_picture(work):
    bigs = []
    for n, drawing in enumerate([panel_connect(), panel_debugging(), panel_assistant()]):
        big = os.path.join(work, f'guide_big{n}.png')
        drawing.render(614, 368, big)
        bigs.append(big)
    write_strip(work, 'guide_picture', bigs, 307, 184, stack=False)


# ---------------------------------------------------------------------------------------------
# Application icon


def app_icon(work):
    """Icon 155: the brand gradient square with a white phone and a lightning bolt, 16 to 256 px."""
    sizes = []
    for size in (16, 32, 48, 64, 256):
        k = 8 if size <= 64 else 4  # drawn at 8x (4x for the largest)
        s = size * k
        d = Drawing()
        d.gradient(f'roundrectangle 0,0 {s - 1},{s - 1} {s * 0.22:.0f},{s * 0.22:.0f}', 0, s / 2, s, s / 2, GREEN,
                   DEEP_BLUE)
        pw, ph = s * 0.42, s * 0.66
        px, py = (s - pw) / 2, (s - ph) / 2
        line = max(s * 0.07, 8)
        d.add(f"fill none stroke white stroke-width {line:.0f} "
              f"roundrectangle {px:.0f},{py:.0f} {px + pw:.0f},{py + ph:.0f} {s * 0.07:.0f},{s * 0.07:.0f} "
              "stroke none fill white "
              f"polygon {s * 0.54:.0f},{s * 0.30:.0f} {s * 0.40:.0f},{s * 0.53:.0f} {s * 0.50:.0f},{s * 0.53:.0f} "
              f"{s * 0.46:.0f},{s * 0.70:.0f} {s * 0.60:.0f},{s * 0.46:.0f} {s * 0.50:.0f},{s * 0.46:.0f}")
        big = os.path.join(work, f'icon_big{size}.png')
        d.render(s, s, big)
        # Transparent outside the rounded square: the gradient square doubles as the mask.
        mask = os.path.join(work, f'icon_mask{size}.png')
        convert('-size', f'{s}x{s}', 'xc:black', '-fill', 'white', '-draw',
                f'roundrectangle 0,0 {s - 1},{s - 1} {s * 0.22:.0f},{s * 0.22:.0f}', mask)
        masked = os.path.join(work, f'icon_masked{size}.png')
        convert(big, mask, '-alpha', 'off', '-compose', 'copy_opacity', '-composite', masked)
        small = os.path.join(work, f'icon{size}.png')
        convert(masked, '-filter', 'box', '-resize', f'{size}x{size}!', 'PNG32:' + small)
        sizes.append(small)
    convert(*sizes, os.path.join(RES, 'TarvoTool.ico'))


def main():
    if not os.path.isfile(FONT):
        sys.exit(f'font missing: {FONT} (Debian package fonts-wqy-microhei)')
    with tempfile.TemporaryDirectory() as work:
        close_button(work)
        group_button(work)
        download_button(work)
        main_button(work)
        guide_picture(work)
        app_icon(work)


if __name__ == '__main__':
    main()
