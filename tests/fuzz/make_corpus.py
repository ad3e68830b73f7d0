#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: for the wave reader a few
small valid files and a few broken ones, each a different way into the chunk
walk; for the settings parser and the instance frame decoder a few texts and
frames, valid and broken."""
import os
import struct
import sys


def chunk(cid, body, size=None):
    out = cid + struct.pack('<I', len(body) if size is None else size) + body
    return out + (b'\0' if len(body) % 2 else b'')


def riff(chunks, size=None, form=b'WAVE'):
    body = form + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body) if size is None else size) + body


def fmt(tag=1, channels=2, rate=8000, bits=16, extra=b''):
    align = channels * bits // 8
    body = struct.pack('<HHIIHH', tag, channels, rate, rate * align, align, bits)
    if extra:
        body += struct.pack('<H', len(extra)) + extra
    return chunk(b'fmt ', body)


SOUND = bytes(range(64))
SEEDS = {
    'pcm16_stereo.wav': riff([fmt(), chunk(b'data', SOUND)]),
    'pcm8_mono_odd.wav': riff([fmt(channels=1, bits=8), chunk(b'data', SOUND[:33])]),
    'adpcm_fact_list.wav': riff([chunk(b'LIST', b'INFO' + chunk(b'INAM', b'seed\0')),
                                 fmt(tag=2, channels=1, rate=11025, bits=4,
                                     extra=bytes(32)),
                                 chunk(b'fact', struct.pack('<I', 128)),
                                 chunk(b'data', SOUND), chunk(b'LIST', b'adtl')]),
    'two_fmt_two_data.wav': riff([fmt(rate=22050), fmt(rate=44100), chunk(b'data', b''),
                                  chunk(b'data', SOUND)]),
    'truncated.wav': riff([fmt(), chunk(b'data', SOUND, size=4096)], size=8192),
    'broken_trailing.wav': riff([fmt(), chunk(b'data', SOUND), chunk(b'LIST', b'INFO', 400)]),
    'short_fmt.wav': riff([chunk(b'fmt ', b'\1\0\2\0\x40\x1f\0\0'), chunk(b'data', SOUND)]),
    'not_wave.avi': riff([chunk(b'avih', bytes(16))], form=b'AVI '),
}


PROFILE_SEEDS = {
    'settings.ini': b'; notes\n[Lumeta]\nPosLeft=-10\nExtView=1\nFontFace="  Noto  "\n\n'
                    b'[File0]\nPath=/music/a.wav\nFrom=1F4\nThru=2710\nVolume=1234ABCD\n'
                    b'Speed=75\nOther=130\n',
    'damaged.ini': b'\xef\xbb\xbf[Lum\xffeta]\r\nRepeat=1\r\n[File0\nPath=/x\n[file0]\n'
                   b'Path=%escaped%/m/a%0Ab.wav\n=no key\nno equals\n[File1]\npath=\0\n',
    'repeated.ini': b'[A]\nk=1\n[B]\nk=2\n[a]\nK=3\n#c\n[ ]\n[C]]\nx="\n',
}


def frame(kind=1, message=0x400 + 1, wparam=0, lparam=0, payload=b'', length=None,
          magic=b'LMTA', version=1):
    size = len(payload) if length is None else length
    return (magic + bytes([version, kind, 0, 0]) +
            struct.pack('<IIiI', message, wparam, lparam, size) + payload)


FRAME_SEEDS = {
    'get_length.bin': frame(),
    'handoff.bin': frame(kind=2, message=0x400, wparam=11, payload=b'/m/song.wav'),
    'raise.bin': frame(kind=3, message=0),
    'two_frames.bin': frame(message=0x400 + 3, lparam=-1) + frame(kind=2, message=0x111,
                                                                   wparam=0x104),
    'short_payload.bin': frame(kind=2, message=0x400, payload=b'/m', length=40),
    'oversized.bin': frame(kind=2, message=0x400, length=4096),
    'bad_magic.bin': frame(magic=b'LMTB'),
}


def write(out, seeds):
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        assert len(data) < 2048
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


def main():
    """With a directory, writes the wave reader's corpus there; without, every
    corpus beside this script."""
    here = os.path.dirname(os.path.abspath(__file__))
    if len(sys.argv) > 1:
        write(sys.argv[1], SEEDS)
        return
    write(os.path.join(here, 'corpus'), SEEDS)
    write(os.path.join(here, 'corpus-profile'), PROFILE_SEEDS)
    write(os.path.join(here, 'corpus-frame'), FRAME_SEEDS)


if __name__ == '__main__':
    main()
