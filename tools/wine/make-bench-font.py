#!/usr/bin/python3
"""Makes the Wine bench's stand-in for the wizard's font 微软雅黑: a copy of Debian's WenQuanYi
Micro Hei whose vertical metrics give 微软雅黑's cell of 1.32 em (ascent 2167 and descent 536 units
of 2048), so that a font of a given cell height draws glyphs of the size Windows draws. The source's
own cell is 1.17 em, which draws every glyph 13% too large and makes texts wrap that fit on Windows.
The copy is named "WenQuanYi Micro Hei Bench" in every name record, so that it never stands in for the
system's font of the original name.

Usage: make-bench-font.py <output.ttf>  (written atomically; needs python3-fonttools)
"""
import os
import sys

from fontTools.ttLib import TTFont

SOURCE = '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc'
FAMILY = 'WenQuanYi Micro Hei Bench'
# 微软雅黑's vertical metrics, in units of its 2048-unit em.
ASCENT, DESCENT, EM = 2167, 536, 2048


def main():
    target = sys.argv[1]
    font = TTFont(SOURCE, fontNumber=0)
    units = font['head'].unitsPerEm
    ascent, descent = round(ASCENT * units / EM), round(DESCENT * units / EM)
    hhea, os2 = font['hhea'], font['OS/2']
    hhea.ascent, hhea.descent, hhea.lineGap = ascent, -descent, 0
    os2.usWinAscent, os2.usWinDescent = ascent, descent
    os2.sTypoAscender, os2.sTypoDescender, os2.sTypoLineGap = ascent, -descent, 0
    for record in font['name'].names:
        if record.nameID in (1, 4, 16):
            record.string = FAMILY
        elif record.nameID == 3:
            record.string = FAMILY + ' - Regular'
        elif record.nameID == 6:
            record.string = FAMILY.replace(' ', '')
    partial = target + f'.part{os.getpid()}'
    font.save(partial)
    os.replace(partial, target)


if __name__ == '__main__':
    main()
