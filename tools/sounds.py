#!/usr/bin/python3
"""Synthesises every packaged sound of the program as a 44.1 kHz mono WAV file.

Knocks, bells and drums are modal synthesis (a few exponentially damped partials
plus a short noise transient); animal calls are an additive formant voice (the
harmonics of a moving pitch, weighted by moving formant resonances); the spoken
exclamations come from espeak-ng.  Every sound is then finished the same way:
it starts at once, ends with a short fade, peaks below -1 dBFS and is levelled
to the same gated K-weighted loudness (see loudness.py).

Usage: sounds.py OUTDIR [STEM ...]
"""
import math
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loudness  # noqa: E402

SR = 44100
TARGET_DB = -18.0      # gated K-weighted loudness of every sound
PEAK_LIMIT = 10 ** (-1.5 / 20)


def t_axis(seconds):
    return np.arange(int(seconds * SR)) / SR


def rng(seed):
    return np.random.default_rng(seed)


# --- filters ----------------------------------------------------------------

def _rbj(kind, f0, q, gain_db=0.0):
    w = 2 * math.pi * f0 / SR
    alpha = math.sin(w) / (2 * q)
    cw = math.cos(w)
    if kind == "lowpass":
        b = ((1 - cw) / 2, 1 - cw, (1 - cw) / 2)
        a = (1 + alpha, -2 * cw, 1 - alpha)
    elif kind == "highpass":
        b = ((1 + cw) / 2, -(1 + cw), (1 + cw) / 2)
        a = (1 + alpha, -2 * cw, 1 - alpha)
    elif kind == "bandpass":
        b = (alpha, 0.0, -alpha)
        a = (1 + alpha, -2 * cw, 1 - alpha)
    elif kind == "peak":
        g = 10 ** (gain_db / 40)
        b = (1 + alpha * g, -2 * cw, 1 - alpha * g)
        a = (1 + alpha / g, -2 * cw, 1 - alpha / g)
    else:
        raise ValueError(kind)
    return tuple(v / a[0] for v in b), (1.0, a[1] / a[0], a[2] / a[0])


def filt(x, kind, f0, q=0.707, gain_db=0.0):
    b, a = _rbj(kind, f0, q, gain_db)
    return loudness.biquad(np.asarray(x, dtype=float), b, a)


def sweep_bandpass(x, centre, q):
    """State-variable band-pass whose centre frequency follows the array `centre`."""
    y = np.empty_like(x)
    low = band = 0.0
    damp = 1.0 / q
    fs = (2 * np.sin(np.pi * np.minimum(centre, SR / 6) / SR)).tolist()
    for i, xi in enumerate(x.tolist()):
        f = fs[i]
        low += f * band
        high = xi - low - damp * band
        band += f * high
        y[i] = band
    return y


# --- building blocks ----------------------------------------------------------

def partials(t, specs, glide=0.0, glide_tau=0.012):
    """Sum of damped sines; specs are (frequency, amplitude, decay time constant).
    `glide` raises every partial by that fraction at the strike, relaxing in glide_tau."""
    warp = t + glide * glide_tau * (1 - np.exp(-t / glide_tau))
    out = np.zeros_like(t)
    for f, amp, tau in specs:
        if f < SR / 2:
            out += amp * np.exp(-t / tau) * np.sin(2 * np.pi * f * warp)
    return out


def click(t, seed, centre, q, tau, amp):
    """The contact noise of a strike: a band-passed noise burst."""
    n = rng(seed).standard_normal(len(t))
    burst = filt(n * np.exp(-t / tau), "bandpass", centre, q)
    return amp * burst / (np.abs(burst).max() + 1e-12)


def curve(t, points):
    """Piecewise linear function through (time, value) points."""
    xs, ys = zip(*points)
    return np.interp(t, xs, ys)


def smooth(env, ms=3.0):
    """Rounds off the steps of an envelope (no clicks between syllables); the
    value at the very start is kept so that the sound still starts at once."""
    n = max(1, int(ms * SR / 1000))
    padded = np.concatenate([np.full(n, env[0]), env, np.full(n, env[-1])])
    return np.convolve(padded, np.ones(n) / n, mode="same")[n:-n]


def chirp_phase(freq):
    return 2 * np.pi * np.cumsum(freq) / SR


def voice(t, f0, formants, tilt=1.0, jitter=0.0, seed=1, fmax=6000.0, breath=0.0):
    """Additive formant voice.  f0 is an array (Hz); formants is a list of
    (frequency array, bandwidth, amplitude) resonances weighting the harmonics."""
    if jitter:
        r = rng(seed)
        wobble = np.interp(t, np.linspace(0, t[-1], max(4, int(t[-1] * 60))),
                           r.standard_normal(max(4, int(t[-1] * 60))))
        f0 = f0 * (1 + jitter * wobble)
    phase = chirp_phase(f0)
    out = np.zeros_like(t)
    kmax = int(fmax / max(f0.min(), 20.0))
    for k in range(1, kmax + 1):
        fk = k * f0
        weight = np.zeros_like(t)
        for F, bw, amp in formants:
            weight += amp / np.sqrt(1 + ((fk - F) / (bw / 2)) ** 2)
        weight *= (fk < fmax) / k ** tilt
        out += weight * np.sin(k * phase)
    if breath:
        n = rng(seed + 7).standard_normal(len(t))
        for F, bw, amp in formants:
            centre = F if np.ndim(F) else np.full_like(t, F)
            out += breath * amp * sweep_bandpass(n, centre, max(1.0, np.mean(centre) / bw)) * 0.3
    return out


def espeak(text, voice_name, pitch=50, speed=160, amp=100, sox_effects=()):
    """Speaks text with espeak-ng and returns it at 44.1 kHz, reshaped by sox effects
    (pitch, bend: espeak's own intonation is flat).  Chinese is given as numbered
    pinyin to the cmn-latn-pinyin voice: the cmn voice reads the tone digits of
    characters it looks up as English numbers."""
    with tempfile.TemporaryDirectory() as d:
        raw = os.path.join(d, "raw.wav")
        out = os.path.join(d, "out.wav")
        subprocess.run(["espeak-ng", "-v", voice_name, "-p", str(pitch), "-s", str(speed),
                        "-a", str(amp), "-w", raw, text], check=True)
        subprocess.run(["sox", "-R", "-D", raw, "-r", str(SR), "-c", "1", "-b", "16", out, "gain", "-6",
                        *sox_effects], check=True)
        x = read_wav(out)
    return x


def read_wav(path):
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float) / 32768
        if w.getnchannels() > 1:
            data = data.reshape(-1, w.getnchannels()).mean(axis=1)
    return data


def write_wav(path, x):
    pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(pcm.tobytes())


# --- finishing ------------------------------------------------------------------

def trim(x, rel_db=-20.0, tail_db=-50.0, pre_ms=0.5):
    """Cuts the lead-in before the sound reaches rel_db below its peak (keeping
    pre_ms) and the tail once it stays below tail_db below the peak."""
    a = np.abs(x)
    peak = a.max()
    start = max(0, int(np.argmax(a >= peak * 10 ** (rel_db / 20))) - int(pre_ms * SR / 1000))
    above = np.nonzero(a >= peak * 10 ** (tail_db / 20))[0]
    end = min(len(x), above[-1] + int(0.02 * SR)) if len(above) else len(x)
    return x[start:end]


def limit(x, ceiling):
    """Peak limiter: smooth gain reduction wherever |x| would exceed the ceiling."""
    need = np.minimum(1.0, ceiling / np.maximum(np.abs(x), 1e-12))
    look = int(0.002 * SR)
    padded = np.concatenate([need, np.ones(look)])
    win = np.lib.stride_tricks.sliding_window_view(padded, look + 1).min(axis=1)[: len(x)]
    gain = np.empty_like(win)
    g = 1.0
    release = math.exp(-1 / (0.040 * SR))
    for i, w in enumerate(win.tolist()):
        g = w if w < g else w + (g - w) * release
        gain[i] = g
    return x * gain


def finish(x, max_s=1.5, fade_in_ms=1.0, fade_out_ms=25.0):
    x = np.asarray(x, dtype=float)
    x = x - x.mean()
    x = x[: int(max_s * SR)]
    n_in = max(1, int(fade_in_ms * SR / 1000))
    n_out = min(len(x) // 3, int(fade_out_ms * SR / 1000))
    x[:n_in] *= 0.5 - 0.5 * np.cos(np.linspace(0, np.pi, n_in))
    x[-n_out:] *= 0.5 + 0.5 * np.cos(np.linspace(0, np.pi, n_out))
    x /= np.abs(x).max()
    for _ in range(4):
        x *= 10 ** ((TARGET_DB - loudness.loudness(x, SR)) / 20)
        if np.abs(x).max() > PEAK_LIMIT:
            x = limit(x, PEAK_LIMIT * 0.98)
    return x


# --- the sounds -------------------------------------------------------------------

def muyu():
    """低沉: the deep, warm knock of a large wooden fish."""
    t = t_axis(0.9)
    f = 286.0
    body = partials(t, [(f, 1.0, 0.150), (f * 1.52, 0.30, 0.070), (f * 2.61, 0.22, 0.040),
                        (f * 3.93, 0.10, 0.022), (f * 5.47, 0.05, 0.012)], glide=0.035)
    thump = partials(t, [(118.0, 0.35, 0.030)])
    return body + thump + click(t, 11, 1900, 1.2, 0.0025, 0.55)


def qingcui():
    """清脆: a small, hard wooden block, bright and short."""
    t = t_axis(0.4)
    f = 1180.0
    body = partials(t, [(f, 1.0, 0.060), (f * 2.34, 0.45, 0.028), (f * 3.88, 0.22, 0.014),
                        (f * 5.6, 0.10, 0.008)], glide=0.02, glide_tau=0.006)
    return body + click(t, 12, 4200, 1.0, 0.0012, 0.8)


def shuidi():
    """水滴: a drop falling into water, the plink of its bubble rising in pitch."""
    t = t_axis(0.4)
    freq = 950 + (2300 - 950) * (1 - np.exp(-t / 0.030))
    plink = np.exp(-t / 0.045) * np.sin(chirp_phase(freq))
    echo = np.zeros_like(t)
    for delay, gain in ((0.041, 0.18), (0.083, 0.10), (0.131, 0.05)):
        d = int(delay * SR)
        echo[d:] += gain * plink[:-d]
    return plink + echo + click(t, 13, 3000, 2.0, 0.0008, 0.25)


def okay():
    return espeak("okay", "en-us+f3", pitch=62, speed=150, sox_effects=("pitch", "200"))


def ding():
    """~~叮~: a small bell struck once, shimmering as it rings."""
    t = t_axis(1.5)
    f = 1568.0
    tone = partials(t, [(f, 1.0, 0.55), (f * 1.0025, 0.6, 0.60), (f * 2.76, 0.32, 0.22),
                        (f * 5.40, 0.16, 0.09), (f * 8.93, 0.08, 0.04)])
    return tone + click(t, 14, 6000, 1.0, 0.0008, 0.2)


def dong():
    """咚~: a low drum, its pitch sinking as the skin settles."""
    t = t_axis(0.9)
    freq = 82 + 70 * np.exp(-t / 0.045)
    skin = np.exp(-t / 0.24) * np.sin(chirp_phase(freq))
    over = 0.35 * np.exp(-t / 0.07) * np.sin(chirp_phase(freq * 1.59))
    beater = filt(click(t, 15, 900, 0.8, 0.006, 1.0), "lowpass", 1200)
    return skin + over + 0.5 * beater


def ngm():
    """你干嘛: a sly, drawn-out question."""
    return espeak("ni3 gan4 ma2", "cmn-latn-pinyin", pitch=60, speed=150,
                  sox_effects=("pitch", "600", "bend", "0.30,-200,0.10", "0.02,+700,0.30"))


def error():
    """卡带: a tape that catches, stutters and grinds to a halt."""
    t = t_axis(0.75)
    # tape position: plays, catches three times on the same snippet, then slows down
    pos = t.copy()
    stutter = [(0.09, 0.05), (0.14, 0.05), (0.19, 0.05)]
    for start, length in stutter:
        m = (t >= start) & (t < start + length)
        pos[m] = 0.04 + (t[m] - start)
    m = t >= 0.24
    speed = np.maximum(0.0, 1 - (t[m] - 0.24) / 0.48) ** 1.5
    pos[m] = 0.09 + np.cumsum(speed) / SR
    r = rng(16)
    pos += 0.0009 * np.sin(2 * np.pi * 7 * t) + 0.0002 * r.standard_normal(len(t)).cumsum() / 300
    music = np.zeros_like(t)
    for f, amp in ((440.0, 1.0), (554.4, 0.7), (659.3, 0.6), (220.0, 0.6)):
        for k in range(1, 9):
            music += amp / k * np.sin(2 * np.pi * f * k * pos)
    # dropouts at each catch
    gate = np.ones_like(t)
    for start, _ in stutter:
        gate *= 1 - 0.9 * np.exp(-((t - start) / 0.004) ** 2)
    hiss = filt(r.standard_normal(len(t)), "highpass", 3000) * 0.04
    return filt(music * gate, "lowpass", 3500) + hiss


def feipan():
    """飞盘: a frisbee whooshing past."""
    t = t_axis(0.65)
    n = rng(17).standard_normal(len(t))
    centre = curve(t, [(0, 700), (0.22, 2600), (0.45, 1100), (0.65, 700)])
    whoosh = sweep_bandpass(n, centre, 3.0)
    env = curve(t, [(0, 0.5), (0.2, 1.0), (0.32, 0.8), (0.62, 0.0), (0.65, 0.0)])
    whistle = 0.05 * np.sin(chirp_phase(centre * 0.9)) * env
    return whoosh * env + whistle


def fenpi():
    """放屁: a comic, wobbling raspberry buzz."""
    t = t_axis(0.6)
    r = rng(18)
    wob = np.interp(t, np.linspace(0, 0.6, 30), r.uniform(-1, 1, 30))
    f0 = curve(t, [(0, 95), (0.35, 80), (0.5, 88), (0.6, 120)]) * (1 + 0.12 * wob)
    phase = chirp_phase(f0)
    buzz = np.sign(np.sin(phase)) * 0.5 + (phase / (2 * np.pi) % 1 - 0.5)
    flap = 0.6 + 0.4 * np.sin(2 * np.pi * 23 * t + 3 * wob)
    body = filt(filt(buzz * flap, "lowpass", 700, 1.5), "peak", 260, 2.0, 6)
    spit = filt(r.standard_normal(len(t)), "bandpass", 500, 1.0) * 0.3 * flap
    env = curve(t, [(0, 0.8), (0.04, 1.0), (0.45, 0.9), (0.6, 0.2)])
    return (body + spit) * env


def gee():
    """只因: a hen's clucks, bok-bok-bagawk."""
    t = t_axis(0.7)
    f0 = np.full_like(t, 480.0)
    env = np.zeros_like(t)
    for start, length, hi, lo in ((0.0, 0.07, 760, 430), (0.13, 0.07, 720, 420),
                                  (0.27, 0.40, 560, 470)):
        m = (t >= start) & (t < start + length)
        u = (t[m] - start) / length
        if length > 0.1:
            f0[m] = np.interp(u, [0, 0.15, 0.35, 0.8, 1], [lo, hi, 980, 900, 620])
            env[m] = np.interp(u, [0, 0.05, 0.3, 0.8, 1], [0.7, 1.0, 1.0, 0.8, 0.0])
        else:
            f0[m] = hi + (lo - hi) * u
            env[m] = np.interp(u, [0, 0.1, 0.6, 1], [0.9, 1.0, 0.6, 0.0])
    forms = [(np.full_like(t, 1100.0), 300, 1.0), (np.full_like(t, 2600.0), 500, 0.5),
             (np.full_like(t, 3800.0), 700, 0.2)]
    return voice(t, f0, forms, tilt=0.6, jitter=0.03, seed=19) * smooth(env)


def jiaochuan():
    """娇喘: a short, breathy, tired sigh (haah~)."""
    t = t_axis(0.9)
    f0 = curve(t, [(0, 300), (0.15, 320), (0.9, 220)])
    forms = [(np.full_like(t, 850.0), 160, 1.0), (np.full_like(t, 1250.0), 200, 0.6),
             (np.full_like(t, 2700.0), 300, 0.25)]
    voiced = voice(t, f0, forms, tilt=1.4, seed=20)
    n = rng(20).standard_normal(len(t))
    breath = (sweep_bandpass(n, np.full_like(t, 900.0), 2.0)
              + 0.7 * sweep_bandpass(n, np.full_like(t, 1600.0), 2.0)
              + 0.4 * sweep_bandpass(n, np.full_like(t, 3000.0), 2.5))
    breath = filt(breath, "lowpass", 3800)
    breath /= np.abs(breath).max()
    voiced /= np.abs(voiced).max()
    env = curve(t, [(0, 0.45), (0.14, 1.0), (0.4, 0.7), (0.88, 0.0), (0.9, 0.0)])
    mix = curve(t, [(0, 0.15), (0.2, 0.35), (0.6, 0.2), (0.9, 0.05)])
    return (breath * (1 - mix) + voiced * mix) * env


def miao():
    """喵~~: a cat's meow, mi-a-ow."""
    t = t_axis(0.85)
    f0 = curve(t, [(0, 540), (0.22, 780), (0.45, 700), (0.85, 470)])
    f0 = f0 * (1 + 0.012 * np.sin(2 * np.pi * 6 * t))
    f1 = curve(t, [(0, 350), (0.08, 450), (0.3, 950), (0.6, 800), (0.85, 550)])
    f2 = curve(t, [(0, 1200), (0.08, 2300), (0.3, 1650), (0.6, 1200), (0.85, 900)])
    forms = [(f1, 200, 1.0), (f2, 260, 0.6), (np.full_like(t, 3300.0), 400, 0.15)]
    env = curve(t, [(0, 0.35), (0.06, 0.8), (0.18, 1.0), (0.6, 0.85), (0.85, 0.0)])
    return voice(t, f0, forms, tilt=0.9, jitter=0.01, seed=21) * env


def mou():
    """哞~~: a cow's long moo."""
    t = t_axis(1.25)
    f0 = curve(t, [(0, 118), (0.35, 146), (0.9, 132), (1.25, 108)])
    f1 = curve(t, [(0, 260), (0.15, 340), (0.6, 420), (1.25, 360)])
    f2 = curve(t, [(0, 900), (0.15, 760), (0.6, 820), (1.25, 700)])
    forms = [(np.full_like(t, 220.0), 80, 0.8), (f1, 120, 1.0), (f2, 160, 0.5),
             (np.full_like(t, 2400.0), 300, 0.12)]
    env = curve(t, [(0, 0.4), (0.2, 0.9), (0.5, 1.0), (1.0, 0.8), (1.25, 0.0)])
    return voice(t, f0, forms, tilt=0.8, jitter=0.02, seed=22, fmax=4500) * env


def qipao():
    """气泡: two bubbles bursting at the surface, blub-blub."""
    t = t_axis(0.35)
    out = np.zeros_like(t)
    for start, lo, hi, tau, amp in ((0.0, 420, 1050, 0.045, 1.0), (0.085, 560, 1350, 0.035, 0.7)):
        d = int(start * SR)
        u = t[: len(t) - d]
        freq = lo + (hi - lo) * (1 - np.exp(-u / 0.025))
        out[d:] += amp * np.exp(-u / tau) * np.sin(chirp_phase(freq))
    return out + click(t, 23, 2500, 1.5, 0.0007, 0.2)


def jingya():
    """惊讶: a startled, rising "huh?"."""
    return espeak("a2", "cmn-latn-pinyin", pitch=60, speed=90,
                  sox_effects=("pitch", "700", "bend", "0.02,+900,0.30"))


def jieya():
    """解压: a bubble-wrap pop followed by a soft squish."""
    t = t_axis(0.4)
    snap = click(t, 24, 2600, 0.6, 0.0025, 1.0) + partials(t, [(1650.0, 0.6, 0.016), (3100.0, 0.3, 0.008)])
    n = rng(25).standard_normal(len(t))
    squish_env = np.exp(-((t - 0.08) / 0.07) ** 2) * 0.45
    squish = sweep_bandpass(n, curve(t, [(0, 1600), (0.3, 350)]), 2.0) * squish_env
    return snap + squish


def dingdong():
    """叮咚: a two-tone door chime, high then low."""
    t = t_axis(1.5)
    out = np.zeros_like(t)
    for start, f in ((0.0, 659.26), (0.42, 523.25)):
        d = int(start * SR)
        u = t[: len(t) - d]
        tone = partials(u, [(f, 1.0, 0.65), (f * 2.0, 0.30, 0.35), (f * 3.0, 0.10, 0.2),
                            (f * 4.16, 0.06, 0.08)])
        out[d:] += tone + click(u, 26 + d, 3000, 1.0, 0.0008, 0.15)
    return out


def hang():
    """打鼾: one long, rattling snore."""
    t = t_axis(1.3)
    f0 = curve(t, [(0, 34), (0.5, 38), (1.3, 30)])
    forms = [(np.full_like(t, 480.0), 220, 1.0), (np.full_like(t, 1100.0), 300, 0.5),
             (np.full_like(t, 2400.0), 500, 0.15)]
    rattle = voice(t, f0, forms, tilt=0.3, jitter=0.08, seed=27, fmax=3500)
    n = rng(28).standard_normal(len(t))
    air = sweep_bandpass(n, np.full_like(t, 700.0), 1.5)
    rattle /= np.abs(rattle).max()
    air /= np.abs(air).max()
    env = curve(t, [(0, 0.3), (0.5, 1.0), (0.9, 0.8), (1.28, 0.0), (1.3, 0.0)])
    return (rattle + 0.35 * air) * env


def wow():
    return espeak("wow!", "en-us+m3", pitch=70, speed=110,
                  sox_effects=("pitch", "400", "bend", "0.03,+400,0.15", "0.02,-700,0.30"))


def yang():
    """咩~~: a sheep's bleat, meh-eh-eh."""
    t = t_axis(0.95)
    vib = np.sin(2 * np.pi * 8.5 * t)
    f0 = curve(t, [(0, 300), (0.15, 360), (0.95, 320)]) * (1 + 0.06 * vib)
    f1 = curve(t, [(0, 300), (0.07, 600), (0.95, 560)])
    f2 = curve(t, [(0, 1300), (0.07, 1900), (0.95, 1800)])
    forms = [(f1, 180, 1.0), (f2, 250, 0.6), (np.full_like(t, 2800.0), 400, 0.2)]
    env = curve(t, [(0, 0.4), (0.08, 1.0), (0.7, 0.8), (0.95, 0.0)]) * (0.75 + 0.25 * vib)
    return voice(t, f0, forms, tilt=0.7, jitter=0.02, seed=29) * env


def ah():
    """啊哈: aha!"""
    return espeak("a1 ha4", "cmn-latn-pinyin", pitch=60, speed=150,
                  sox_effects=("pitch", "500", "bend", "0.05,+300,0.12", "0.10,+300,0.05", "0.0,-600,0.25"))


def lu():
    """驴叫: a donkey's bray, hee-haw hee-haw."""
    t = t_axis(1.4)
    f0 = np.zeros_like(t)
    f1 = np.zeros_like(t)
    f2 = np.zeros_like(t)
    env = np.zeros_like(t)
    for start, length, kind in ((0.0, 0.24, "hee"), (0.26, 0.34, "haw"),
                                (0.66, 0.24, "hee"), (0.92, 0.46, "haw")):
        m = (t >= start) & (t < start + length)
        u = (t[m] - start) / length
        if kind == "hee":
            f0[m] = np.interp(u, [0, 0.5, 1], [820, 980, 900])
            f1[m], f2[m] = 420, 2300
            env[m] = np.interp(u, [0, 0.08, 0.85, 1], [0.8, 1.0, 0.8, 0.05])
        else:
            f0[m] = np.interp(u, [0, 0.2, 1], [260, 240, 170])
            f1[m], f2[m] = 750, 1150
            env[m] = np.interp(u, [0, 0.06, 0.7, 1], [0.3, 1.0, 0.8, 0.0])
    f0[f0 == 0] = 300
    f1[f1 == 0] = 600
    f2[f2 == 0] = 1500
    forms = [(f1, 200, 1.0), (f2, 300, 0.7), (np.full_like(t, 3000.0), 500, 0.25)]
    harsh = voice(t, f0, forms, tilt=0.5, jitter=0.05, seed=30)
    sub = voice(t, f0 / 2, forms, tilt=0.5, jitter=0.05, seed=30) * 0.4
    return (harsh + sub) * smooth(env)


SOUNDS = {
    "qingcui": qingcui, "muyu": muyu, "shuidi": shuidi, "okay": okay, "ding": ding,
    "dong": dong, "ngm": ngm, "error": error, "feipan": feipan, "fenpi": fenpi, "gee": gee,
    "jiaochuan": jiaochuan, "miao": miao, "mou": mou, "qipao": qipao, "jingya": jingya,
    "jieya": jieya, "dingdong": dingdong, "hang": hang, "wow": wow, "yang": yang, "ah": ah,
    "lu": lu,
}

SPOKEN = {"okay", "ngm", "jingya", "wow", "ah"}

# sounds still ringing at their end get a longer fade, so they die away rather than stop
FADE_OUT_MS = {"ding": 450, "dingdong": 400, "dong": 200, "error": 80, "fenpi": 60}


def render(stem):
    x = np.asarray(SOUNDS[stem](), dtype=float)
    if stem in SPOKEN:
        x = trim(x)
    return finish(x, fade_out_ms=FADE_OUT_MS.get(stem, 25.0))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for stem in sys.argv[2:] or SOUNDS:
        x = render(stem)
        write_wav(os.path.join(out, stem + ".wav"), x)
        print(f"{stem:10s} {len(x) / SR:5.2f} s  loudness {loudness.loudness(x, SR):6.1f} dB  "
              f"peak {20 * math.log10(np.abs(x).max()):5.1f} dBFS")


if __name__ == "__main__":
    main()
