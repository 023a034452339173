"""Writes tests/data/webp/: WebP fixtures made by cwebp, webpmux, PIL and
ImageMagick 6 from patterns drawn here, the damaged files under bad/, and
README.md with the command that made each. Run by tools/make_webp_fixtures.sh."""
import os
import shutil
import struct
import subprocess
import tempfile

from PIL import Image

OUT = 'tests/data/webp'
CONVERT = '/usr/bin/convert'
entries = []  # (name, how it was made)


def rgb_pattern(w, h):
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 11 + y * 3) & 255, (y * 17 + x * 2) & 255, ((x ^ y) * 9) & 255)
                for y in range(h) for x in range(w)])
    return im


def rgba_pattern(w, h):
    # Alpha: clear in the top left, opaque in the bottom right, ramps between.
    im = Image.new('RGBA', (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            if x < w // 4 and y < h // 3:
                a = 0
            elif x >= 3 * w // 4:
                a = 255
            else:
                a = (x * 255 // (w - 1) + y * 7) & 255
            px.append(((x * 13 + y) & 255, (y * 19) & 255, (x * y) & 255, a))
    im.putdata(px)
    return im


def grey_pattern(w, h):
    im = Image.new('L', (w, h))
    im.putdata([(x * 9 + y * 5) & 255 for y in range(h) for x in range(w)])
    return im


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tool(name, cmd, src):
    """A fixture made by a command run in the scratch directory src."""
    run(cmd, src)
    shutil.copy(os.path.join(src, name), os.path.join(OUT, name))
    shown = ' '.join('convert' if c == CONVERT else c for c in cmd)
    entries.append((name, '`%s`' % shown))


def pil(name, code, env):
    exec(code, env, {'out': os.path.join(OUT, name)})
    entries.append((name, 'PIL: `%s`' % code))


def damaged(name, source, how, edit):
    data = bytearray(open(os.path.join(OUT, source), 'rb').read())
    data = edit(data)
    with open(os.path.join(OUT, 'bad', name), 'wb') as f:
        f.write(data)
    entries.append(('bad/' + name, '`%s` %s' % (source, how)))


def chunk_at(data, fourcc):
    """Offset of the first chunk of the type behind the RIFF header."""
    at = 12
    while at + 8 <= len(data):
        if data[at:at + 4] == fourcc:
            return at
        at += 8 + ((struct.unpack_from('<I', data, at + 4)[0] + 1) & ~1)
    raise ValueError(fourcc)


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(os.path.join(OUT, 'bad'))
    src = tempfile.mkdtemp()
    rgb_pattern(37, 23).save(os.path.join(src, 'rgb.png'))
    rgba_pattern(37, 23).save(os.path.join(src, 'rgba.png'))
    grey_pattern(19, 11).save(os.path.join(src, 'grey.png'))
    rgb_pattern(1, 1).save(os.path.join(src, 'one.png'))
    rgba_pattern(20, 12).save(os.path.join(src, 'small_rgba.png'))
    rgb_pattern(37, 23).transpose(Image.FLIP_LEFT_RIGHT).save(os.path.join(src, 'rgb_flipped.png'))
    open(os.path.join(src, 'profile.icc'), 'wb').write(b'not a real profile, ignored' * 4)
    open(os.path.join(src, 'meta.exif'), 'wb').write(b'Exif\0\0II*\0' + b'\0' * 20)
    open(os.path.join(src, 'meta.xmp'), 'wb').write(b'<x:xmpmeta xmlns:x="adobe:ns:meta/"/>')

    # cwebp: lossy at quality 80, lossless, alpha of either kind.
    tool('lossy.webp', ['cwebp', '-quiet', '-q', '80', 'rgb.png', '-o', 'lossy.webp'], src)
    tool('lossy_1x1.webp', ['cwebp', '-quiet', '-q', '80', 'one.png', '-o', 'lossy_1x1.webp'], src)
    tool('lossy_alpha.webp', ['cwebp', '-quiet', '-q', '80', '-alpha_q', '50', 'rgba.png', '-o', 'lossy_alpha.webp'], src)
    tool('lossy_alpha_q100.webp',
         ['cwebp', '-quiet', '-q', '80', '-alpha_q', '100', 'rgba.png', '-o', 'lossy_alpha_q100.webp'], src)
    tool('lossy_alpha_filtered.webp', ['cwebp', '-quiet', '-q', '80', '-alpha_q', '30', '-alpha_filter', 'best',
                                       'rgba.png', '-o', 'lossy_alpha_filtered.webp'], src)
    tool('lossless.webp', ['cwebp', '-quiet', '-lossless', 'rgb.png', '-o', 'lossless.webp'], src)
    tool('lossless_alpha.webp', ['cwebp', '-quiet', '-lossless', 'rgba.png', '-o', 'lossless_alpha.webp'], src)
    tool('lossless_alpha_exact.webp',
         ['cwebp', '-quiet', '-lossless', '-exact', 'rgba.png', '-o', 'lossless_alpha_exact.webp'], src)
    tool('lossless_grey.webp', ['cwebp', '-quiet', '-lossless', 'grey.png', '-o', 'lossless_grey.webp'], src)
    # Metadata, which is not read: the pixels of lossy.webp.
    run(['webpmux', '-set', 'icc', 'profile.icc', 'lossy.webp', '-o', 'm1.webp'], src)
    run(['webpmux', '-set', 'exif', 'meta.exif', 'm1.webp', '-o', 'm2.webp'], src)
    tool('lossy_meta.webp', ['webpmux', '-set', 'xmp', 'meta.xmp', 'm2.webp', '-o', 'lossy_meta.webp'], src)
    entries[-1] = (entries[-1][0], '`webpmux -set icc profile.icc lossy.webp -o m1.webp`, '
                   '`webpmux -set exif meta.exif m1.webp -o m2.webp`, ' + entries[-1][1])

    # Animations: webpmux with a first frame placed inside the canvas, whose
    # transparent rest shows the background.
    run(['cwebp', '-quiet', '-lossless', 'small_rgba.png', '-o', 'f1.webp'], src)
    run(['cwebp', '-quiet', '-q', '80', 'rgb_flipped.png', '-o', 'f2.webp'], src)
    run(['cwebp', '-quiet', '-q', '80', 'rgb.png', '-o', 'f3.webp'], src)
    tool('anim_offset.webp', ['webpmux', '-frame', 'f1.webp', '+100+8+4', '-frame', 'f2.webp', '+100+0+0',
                              '-frame', 'f3.webp', '+100+0+0', '-bgcolor', '255,200,120,40', '-o',
                              'anim_offset.webp'], src)
    entries[-1] = (entries[-1][0], '`cwebp -lossless small_rgba.png -o f1.webp`, `cwebp -q 80 rgb_flipped.png '
                   '-o f2.webp`, `cwebp -q 80 rgb.png -o f3.webp`, ' + entries[-1][1])

    # PIL: stills, and animations of three frames with a background.
    env = {'Image': Image, 'rgb_pattern': rgb_pattern, 'rgba_pattern': rgba_pattern}
    pil('pil_lossy.webp', "rgb_pattern(37, 23).save(out, 'WEBP', quality=80)", env)
    pil('pil_lossless_alpha.webp', "rgba_pattern(37, 23).save(out, 'WEBP', lossless=True)", env)
    frames = ("[rgba_pattern(37, 23), rgb_pattern(37, 23).convert('RGBA'), "
              "rgba_pattern(37, 23).transpose(Image.FLIP_TOP_BOTTOM)]")
    pil('anim_pil.webp', "f = %s; f[0].save(out, 'WEBP', save_all=True, append_images=f[1:], lossless=True, "
        "duration=100, loop=0, background=(40, 90, 200, 255))" % frames, env)
    pil('anim_pil_lossy.webp', "f = %s; f[0].save(out, 'WEBP', save_all=True, append_images=f[1:], quality=80, "
        "duration=100, loop=0, background=(250, 250, 10, 0))" % frames, env)

    # ImageMagick 6.
    tool('im_lossy.webp', [CONVERT, 'rgb.png', '-quality', '80', 'im_lossy.webp'], src)
    tool('im_lossless_alpha.webp',
         [CONVERT, 'rgba.png', '-define', 'webp:lossless=true', 'im_lossless_alpha.webp'], src)

    # Damaged.
    def riff_size(delta):
        def edit(d):
            struct.pack_into('<I', d, 4, struct.unpack_from('<I', d, 4)[0] + delta)
            return d
        return edit

    def set_bytes(offset_of, values):
        def edit(d):
            at = offset_of(d)
            d[at:at + len(values)] = values
            return d
        return edit

    damaged('truncated.webp', 'lossy.webp', 'cut to its first half', lambda d: d[:len(d) // 2])
    damaged('truncated_header.webp', 'lossy.webp', 'cut to its first 20 bytes', lambda d: d[:20])
    damaged('lossless_truncated.webp', 'lossless.webp', 'cut 30 bytes short', lambda d: d[:-30])
    damaged('riff_size_beyond.webp', 'lossy.webp', 'with its RIFF size 100 more than the file holds', riff_size(100))
    damaged('riff_size_short.webp', 'lossy.webp', 'with its RIFF size 40 less than its chunks take', riff_size(-40))
    damaged('vp8_start_code.webp', 'lossy.webp', 'with the VP8 start code (9D 01 2A) made 9D 01 2B',
            set_bytes(lambda d: chunk_at(d, b'VP8 ') + 8 + 5, b'\x2b'))
    damaged('vp8_partition_size.webp', 'lossy.webp', 'with the first partition\'s size (frame tag) made the largest',
            set_bytes(lambda d: chunk_at(d, b'VP8 ') + 8, b'\xff\xff\xff'))
    damaged('vp8l_signature.webp', 'lossless.webp', 'with the VP8L signature byte 2F made 2E',
            set_bytes(lambda d: chunk_at(d, b'VP8L') + 8, b'\x2e'))
    damaged('vp8l_bad_data.webp', 'lossless.webp', 'with the 8 bytes behind the VP8L header made FF',
            set_bytes(lambda d: chunk_at(d, b'VP8L') + 8 + 5, b'\xff' * 8))
    damaged('anim_truncated.webp', 'anim_pil.webp', 'cut 40 bytes short', lambda d: d[:-40])
    damaged('anim_wide_40000.webp', 'anim_pil.webp', 'with its VP8X canvas width made 40000',
            set_bytes(lambda d: chunk_at(d, b'VP8X') + 8 + 4, struct.pack('<I', 40000 - 1)[:3]))
    damaged('anim_frame_outside.webp', 'anim_offset.webp', 'with its VP8X canvas made 20 x 12, the first frame '
            'at (8, 4) beyond it', set_bytes(lambda d: chunk_at(d, b'VP8X') + 8 + 4,
                                            struct.pack('<I', 19)[:3] + struct.pack('<I', 11)[:3]))

    shutil.rmtree(src)
    with open(os.path.join(OUT, 'README.md'), 'w') as f:
        f.write('# WebP fixtures\n\n'
                'Written by `tools/make_webp_fixtures.sh` (which runs `tools/make_webp_fixtures.py`);\n'
                'do not edit by hand. The sources are PNG files PIL 9.4 writes from the\n'
                'patterns drawn in the script (`rgb.png` and `rgba.png` 37x23, `grey.png` 19x11,\n'
                '`one.png` 1x1, `small_rgba.png` 20x12, `rgb_flipped.png`); the tools are\n'
                'libwebp 1.2.4\'s cwebp and webpmux, PIL 9.4 (Debian\'s `/usr/bin/python3`,\n'
                '`out` being the fixture\'s name) and ImageMagick 6.9.11 (`/usr/bin/convert`).\n'
                'The tests take what each shows from PIL (`Image.open(...).convert(\'RGBA\')`)\n'
                'and dwebp, decoding them as they run; nothing here is an expected result.\n\n'
                '## Fixtures\n\n')
        for name, how in entries:
            size = os.path.getsize(os.path.join(OUT, name))
            f.write('- `%s` (%d bytes): %s\n' % (name, size, how))


main()
