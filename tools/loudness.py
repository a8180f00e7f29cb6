"""Loudness, onset and silence measures shared by the sound generator and the checker.

Loudness is K-weighted (the ITU-R BS.1770 pre-filter and high-pass, designed for the
actual sample rate) and gated like BS.1770, but over 50 ms blocks with a 10 ms hop
instead of 400 ms, since our sounds are shorter than one 400 ms block: the mean
power of all blocks within 20 dB of the loudest block, in dB (-0.691 offset, so a
full-scale 1 kHz sine reads about -3).
"""
import math

import numpy as np

BLOCK_S = 0.050
HOP_S = 0.010
GATE_DB = 20.0


def biquad(x, b, a):
    """Direct form I biquad; a[0] must be 1."""
    b0, b1, b2 = b
    _, a1, a2 = a
    y = np.empty_like(x)
    x1 = x2 = y1 = y2 = 0.0
    for i, xi in enumerate(x.tolist()):
        yi = b0 * xi + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1 = x1, xi
        y2, y1 = y1, yi
        y[i] = yi
    return y


def k_weight(x, rate):
    # stage 1: high shelf modelling the head, +4 dB above ~1.7 kHz
    f0, gain, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = math.tan(math.pi * f0 / rate)
    vh = 10 ** (gain / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    b = ((vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0)
    a = (1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0)
    y = biquad(x, b, a)
    # stage 2: high-pass at ~38 Hz
    f0, q = 38.13547087602444, 0.5003270373238773
    k = math.tan(math.pi * f0 / rate)
    a0 = 1 + k / q + k * k
    a = (1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0)
    return biquad(y, (1.0, -2.0, 1.0), a)


def block_powers(y, rate):
    n = max(1, int(BLOCK_S * rate))
    hop = max(1, int(HOP_S * rate))
    if len(y) < n:
        y = np.concatenate([y, np.zeros(n - len(y))])
    sq = np.concatenate([[0.0], np.cumsum(y * y)])
    starts = np.arange(0, len(y) - n + 1, hop)
    return (sq[starts + n] - sq[starts]) / n


def loudness(x, rate):
    """Gated K-weighted loudness of a mono float signal (full scale 1.0), in dB."""
    p = block_powers(k_weight(np.asarray(x, dtype=float), rate), rate)
    top = p.max()
    if top <= 0:
        return -math.inf
    gated = p[p >= top * 10 ** (-GATE_DB / 10)]
    return -0.691 + 10 * math.log10(gated.mean())


def onset(x, rate, rel_db=-20.0):
    """Seconds until the signal first reaches rel_db below its peak."""
    a = np.abs(np.asarray(x, dtype=float))
    peak = a.max()
    if peak <= 0:
        return math.inf
    return int(np.argmax(a >= peak * 10 ** (rel_db / 20))) / rate


def sounding_seconds(x, rate, floor_db=-50.0):
    """Total length of the 10 ms frames whose RMS is above floor_db (dBFS)."""
    n = int(0.010 * rate)
    x = np.asarray(x, dtype=float)
    frames = x[: len(x) // n * n].reshape(-1, n)
    rms = np.sqrt((frames * frames).mean(axis=1))
    return float((rms > 10 ** (floor_db / 20)).sum() * n / rate)
