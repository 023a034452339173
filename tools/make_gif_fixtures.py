#!/usr/bin/env python3
"""Writes tests/data/gif/: GIF fixtures made by ImageMagick 6 (convert),
PIL and giflib's gifbuild, beside each a reference of what PIL shows of its
first image (NAME.ref), and README.md with the command that made each file
and what the file holds. Run by tools/make_gif_fixtures.sh."""
import os
import shlex
import subprocess
import sys

from PIL import Image, ImageFile

OUT = 'tests/data/gif'
CONVERT = '/usr/bin/convert'
GIFBUILD = '/usr/bin/gifbuild'
lines = []


def rgb_pattern(w, h):
    return bytes(v for y in range(h) for x in range(w)
                 for v in ((x * 37 + y * 11) & 255, (y * 23 + 40) & 255, (x * y * 5 + x) & 255))


def write_ppm(name, w, h):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + rgb_pattern(w, h))


def run(args, name, what):
    subprocess.run(args, cwd=OUT, check=True)
    lines.append((name, ' '.join(shlex.quote(a) for a in ['convert' if a == CONVERT else
                                                         'gifbuild' if a == GIFBUILD else a for a in args]), what))


def magick(name, args, what):
    run([CONVERT] + args + [name], name, what)


def palette_image(w, h, colours, index, palette):
    im = Image.new('P', (w, h))
    im.putpalette(palette)
    im.putdata([index(x, y) % colours for y in range(h) for x in range(w)])
    return im


def pal(n, seed):
    return [(i * seed + k * 71 + 13) & 255 for i in range(n) for k in range(3)]


def pil(name, code, what):
    exec(code, {'Image': Image, 'palette_image': palette_image, 'pal': pal, 'out': os.path.join(OUT, name)})
    lines.append((name, 'PIL: `' + code + '`', what))


def structure(path):
    """What the file holds, from its own records: screen, tables, images."""
    b = open(path, 'rb').read()
    sw, sh, flags = b[6] | b[7] << 8, b[8] | b[9] << 8, b[10]
    at = 13
    desc = ['screen %dx%d' % (sw, sh)]
    if flags & 0x80:
        desc.append('global table of %d' % (2 << (flags & 7)))
        at += 3 * (2 << (flags & 7))
    images = 0
    while at < len(b):
        t = b[at]
        if t == 0x3B:
            break
        if t == 0x21:
            label = b[at + 1]
            at += 2
            body = b''
            while at < len(b) and b[at]:
                body += b[at + 1:at + 1 + b[at]]
                at += 1 + b[at]
            at += 1
            if label == 0xFE:
                desc.append('comment %r' % body)
            elif label == 0xF9 and body[0] & 1:
                desc.append('transparent index %d' % body[3])
            continue
        if t != 0x2C or at + 10 > len(b):
            desc.append('cut short')
            break
        x, y, w, h, f = b[at + 1] | b[at + 2] << 8, b[at + 3] | b[at + 4] << 8, b[at + 5] | b[at + 6] << 8, \
            b[at + 7] | b[at + 8] << 8, b[at + 9]
        at += 10
        images += 1
        if images == 1 or images > 1 and (x or y):
            desc.append('image %d: %dx%d at %d,%d%s%s' % (
                images, w, h, x, y, ', interlaced' if f & 0x40 else '',
                ', local table of %d' % (2 << (f & 7)) if f & 0x80 else ''))
        if f & 0x80:
            at += 3 * (2 << (f & 7))
        if at < len(b) and images == 1:
            desc.append('LZW code size %d' % b[at])
        at += 1
        while at < len(b) and b[at]:
            at += 1 + b[at]
        at += 1
    desc.append('%d image%s' % (images, '' if images == 1 else 's'))
    return ', '.join(desc)


def reference(name, damaged=False):
    """NAME.ref: what PIL shows of the first image, cropped to it.
    A line "GIFREF width height x y frames missing", then 768 palette
    bytes (the entries PIL has, the rest zero; the 256 greys for an image
    PIL shows as greys) and the indexes. missing: for a damaged file whose
    pixels are never index 0, the rows holding a 0 (PIL's undecoded pixels)."""
    ImageFile.LOAD_TRUNCATED_IMAGES = damaged
    im = Image.open(os.path.join(OUT, name))
    frames = im.n_frames
    im.seek(0)
    im.load()
    x0, y0, x1, y1 = im.dispose_extent
    frame = im.crop((x0, y0, x1, y1))
    if im.mode == 'P':
        p = bytes(im.getpalette())
    elif im.mode == 'L':
        p = bytes(v for i in range(256) for v in (i, i, i))
    else:
        raise SystemExit(name + ': PIL shows it as ' + im.mode)
    p = (p + bytes(768))[:768]
    px = frame.tobytes()
    w, h = x1 - x0, y1 - y0
    missing = sum(1 for y in range(h) if 0 in px[y * w:(y + 1) * w]) if damaged else 0
    with open(os.path.join(OUT, name[:-4] + '.ref'), 'wb') as f:
        f.write(b'GIFREF %d %d %d %d %d %d\n' % (w, h, x0, y0, frames, missing) + p + px)
    return 'PIL shows %dx%d at %d,%d, %s, %d frame(s)%s' % (
        w, h, x0, y0, im.mode, frames, ', %d rows missing' % missing if damaged else '')


def cut(src, name, keep, what):
    data = open(os.path.join(OUT, src), 'rb').read()
    n = keep(data)
    open(os.path.join(OUT, name), 'wb').write(data[:n])
    lines.append((name, 'the first %d of the %d bytes of `%s`' % (n, len(data), src), what))


def image_data_start(data):
    """Where the first image's LZW data begins (its code size byte)."""
    at = 13 + (3 * (2 << (data[10] & 7)) if data[10] & 0x80 else 0)
    while data[at] == 0x21:
        at += 2
        while data[at]:
            at += 1 + data[at]
        at += 1
    f = data[at + 9]
    return at + 10 + (3 * (2 << (f & 7)) if f & 0x80 else 0)


def main():
    os.makedirs(OUT, exist_ok=True)
    write_ppm('src.ppm', 37, 23)
    write_ppm('big.ppm', 61, 45)
    write_ppm('frame.ppm', 20, 10)
    # ImageMagick: quantized to N colours; its table is N rounded up to a power of two.
    for n in (2, 4, 16, 17, 256):
        magick('im_%d.gif' % n, ['src.ppm' if n < 256 else 'big.ppm', '-colors', str(n), '+dither'],
               '%d colours' % n)
    magick('im_interlaced.gif', ['big.ppm', '-colors', '200', '+dither', '-interlace', 'GIF'], 'interlaced')
    magick('im_interlaced_16.gif', ['src.ppm', '-colors', '16', '+dither', '-interlace', 'GIF'], 'interlaced, 16')
    magick('im_comment.gif', ['src.ppm', '-colors', '16', '+dither', '-set', 'comment', 'Café 漢字 comment'], 'UTF-8 comment')
    magick('im_small_frame.gif', ['frame.ppm', '-colors', '8', '+dither', '-repage', '50x40+7+5'],
           'frame smaller than the screen, offset')
    magick('im_anim3.gif', ['-dispose', 'none', '-delay', '10',
                            '(', 'frame.ppm', '-repage', '40x30+3+2', ')',
                            '(', 'frame.ppm', '-flop', '-repage', '40x30+9+6', ')',
                            '(', 'frame.ppm', '-flip', '-repage', '40x30+15+12', ')',
                            '-colors', '16', '+dither'], 'animation of 3 frames with offsets')
    # PIL: palette images with chosen indexes, neither interlaced nor optimized unless said.
    pil('pil_2.gif', "palette_image(13, 7, 2, lambda x, y: x + y, pal(2, 97)).save(out, interlace=False, optimize=False)",
        '2 colours')
    pil('pil_4.gif', "palette_image(15, 9, 4, lambda x, y: x * 3 + y, pal(4, 61)).save(out, interlace=False, optimize=False)",
        '4 colours')
    pil('pil_16.gif', "palette_image(17, 9, 16, lambda x, y: x + 2 * y, pal(16, 29)).save(out, interlace=False, optimize=False)",
        '16 colours')
    pil('pil_17.gif', "palette_image(19, 11, 17, lambda x, y: x * 5 + y, pal(17, 23)).save(out, interlace=False, optimize=False)",
        '17 colours')
    pil('pil_256.gif', "palette_image(40, 33, 256, lambda x, y: x * 7 + y * 3, pal(256, 5)).save(out, interlace=False, optimize=False)",
        '256 colours')
    pil('pil_interlaced.gif', "palette_image(21, 37, 64, lambda x, y: x + y * 3, pal(64, 7)).save(out, interlace=True, optimize=False)",
        'interlaced, 64 colours')
    pil('pil_comment.gif', "palette_image(13, 7, 4, lambda x, y: x * y, pal(4, 61)).save(out, interlace=False, optimize=False, comment=b'Caf\\xe9 latin-1')",
        'Latin-1 comment')
    pil('pil_transparent.gif', "palette_image(13, 7, 16, lambda x, y: x + y, pal(16, 29)).save(out, interlace=False, optimize=False, transparency=3)",
        'transparent index 3')
    # giflib: a first image with a local table that differs from the global one.
    with open(os.path.join(OUT, 'local.txt'), 'w') as f:
        f.write('screen width 8\nscreen height 4\nscreen colors 4\nscreen background 0\npixel aspect byte 0\n\n'
                'screen map\n\trgb 255 0 0 is a\n\trgb 0 255 0 is b\n\trgb 0 0 255 is c\n\trgb 9 9 9 is d\nend\n\n'
                'image\nimage left 2\nimage top 1\n'
                'image map\n' + ''.join('\trgb %d %d %d is %s\n' % (10 * i, 200 - 10 * i, 5 * i, 'ABCDEFGH'[i])
                                        for i in range(8)) + 'end\n'
                'image bits 6 by 3\nABCDEF\nGHABCD\nHHGGFF\n\n'
                'image\nimage left 0\nimage top 0\nimage bits 2 by 2\nab\ncd\n')
    subprocess.run('%s < local.txt > gifbuild_local.gif' % GIFBUILD, shell=True, cwd=OUT, check=True)
    lines.append(('gifbuild_local.gif', 'gifbuild < local.txt > gifbuild_local.gif (local.txt is beside it)',
                  'local table on the first image, a second image'))

    for name, _, _ in list(lines):
        if name.endswith('.gif'):
            reference(name)

    # Damaged: cut short inside the first image's data. The PIL files whose
    # indexes are never 0 (so PIL's undecoded pixels show as its 0).
    pil('pil_nozero.gif', "palette_image(64, 48, 16, lambda x, y: 1 + (x * 73 + y * 131 + (x * y) ** 2) % 15, pal(16, 29)).save(out, interlace=False, optimize=False)",
        'indexes 1 to 15 of 16')
    pil('pil_nozero_interlaced.gif', "palette_image(64, 48, 16, lambda x, y: 1 + (x * 31 + y * 17 + (x + y) ** 3) % 15, pal(16, 29)).save(out, interlace=True, optimize=False)",
        'indexes 1 to 15 of 16, interlaced')
    reference('pil_nozero.gif')
    reference('pil_nozero_interlaced.gif')
    cut('pil_nozero.gif', 'cut_mid_data.gif', lambda d: image_data_start(d) + (len(d) - image_data_start(d)) * 3 // 4,
        'cut inside the image data')
    cut('pil_nozero.gif', 'cut_in_first_block.gif', lambda d: image_data_start(d) + 100, 'cut inside the first data block')
    cut('pil_nozero.gif', 'cut_after_descriptor.gif', lambda d: image_data_start(d) + 1, 'cut behind the code size')
    cut('pil_nozero_interlaced.gif', 'cut_interlaced.gif',
        lambda d: image_data_start(d) + (len(d) - image_data_start(d)) * 2 // 3, 'interlaced, cut inside the data')
    cut('pil_nozero.gif', 'cut_before_trailer_block.gif', lambda d: len(d) - 2,
        'without its last block terminator and trailer')
    for name in ('cut_mid_data.gif', 'cut_in_first_block.gif', 'cut_after_descriptor.gif', 'cut_interlaced.gif', 'cut_before_trailer_block.gif'):
        reference(name, damaged=True)
    cut('im_anim3.gif', 'anim_cut_in_frame3.gif', lambda d: len(d) - 20, 'the animation, cut inside its third frame')
    reference('anim_cut_in_frame3.gif', damaged=False)
    # Refused: no image, or its descriptor cut short.
    cut('pil_2.gif', 'bad_descriptor_cut.gif', lambda d: image_data_start(d) - 4, 'cut inside the image descriptor')
    cut('pil_2.gif', 'bad_header_only.gif', lambda d: 13, 'the screen descriptor only')
    data = open(os.path.join(OUT, 'pil_2.gif'), 'rb').read()
    head = 13 + 3 * (2 << (data[10] & 7))
    open(os.path.join(OUT, 'bad_no_image.gif'), 'wb').write(data[:head] + b';')
    lines.append(('bad_no_image.gif', 'the first %d bytes of `pil_2.gif` (header, screen, table) and a trailer' % head,
                  'no image'))

    for f in ('src.ppm', 'big.ppm', 'frame.ppm'):
        pass  # kept: the commands above read them
    with open(os.path.join(OUT, 'README.md'), 'w') as f:
        f.write('# GIF fixtures\n\nWritten by `tools/make_gif_fixtures.sh` (which runs `tools/make_gif_fixtures.py`);\n'
                'do not edit by hand. Made by ImageMagick 6.9.11 (`/usr/bin/convert`, shown as `convert`),\n'
                'PIL 9.4 (Debian\'s `/usr/bin/python3`; `palette_image(w, h, n, index, palette)` is a P image\n'
                'of the indexes `index(x, y) % n`, `pal(n, seed)` n entries of a pattern) and giflib 5.2\'s\n'
                '`gifbuild`, in this folder, from the PPM patterns `src.ppm` (37x23), `big.ppm` (61x45) and\n'
                '`frame.ppm` (20x10) beside them. `NAME.ref` is what PIL shows of the first image of\n'
                '`NAME.gif` (cropped to the image; for the damaged files with `LOAD_TRUNCATED_IMAGES`):\n'
                'a line `GIFREF width height x y frames missing`, 768 palette bytes, the indexes. What each\n'
                'line says the file holds is what the script\'s own record reader found in it.\n\n')
        for name, how, what in lines:
            if name.endswith('.gif'):
                ref = os.path.join(OUT, name[:-4] + '.ref')
                shows = ''
                if os.path.exists(ref):
                    head = open(ref, 'rb').readline().decode().split()
                    shows = ' PIL: %sx%s at %s,%s, %s frame(s), %s rows missing.' % tuple(head[1:7])
                f.write('- `%s` (%d bytes, %s): %s. Holds %s.%s\n' % (
                    name, os.path.getsize(os.path.join(OUT, name)), what,
                    how if how.startswith(('PIL', 'the', 'gifbuild')) else '`' + how + '`',
                    structure(os.path.join(OUT, name)), shows))


main()
