#!/usr/bin/env python3
"""Writes the seed corpus of the wave reader fuzz target: a few small valid
files and a few broken ones, each a different way into the chunk walk."""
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


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        assert len(data) < 2048
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
