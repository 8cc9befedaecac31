"""Comparing a page rendered by chalkor-cli with the same page from pdftoppm and mutool.

Distance between two renders: the share of pixels whose colour differs by more than
PIXEL_THRESHOLD in some channel (anti-aliasing at edges stays below it; a shape drawn in the
wrong place, a missing fill or a hole filled does not). A page of ours is off when it is further
from both peers than the peers are from each other, by more than the margin the caller states;
and blank when it shows nothing where a peer shows content.

Needs PIL (python3-pil)."""
import math

from PIL import Image, ImageChops, ImageStat

# A channel difference above this is a different colour, not anti-aliasing.
PIXEL_THRESHOLD = 80
# A render whose darkest and lightest grey are closer than this shows nothing.
BLANK_RANGE = 8


def load(path):
    return Image.open(path).convert("RGB")


def common(a, b):
    """Both images cropped to their common size; None when they differ by more than 2 pixels
    (a page size that one side got wrong, not rounding)."""
    if a.size == b.size:
        return a, b
    if abs(a.size[0] - b.size[0]) > 2 or abs(a.size[1] - b.size[1]) > 2:
        return None
    w, h = min(a.size[0], b.size[0]), min(a.size[1], b.size[1])
    return a.crop((0, 0, w, h)), b.crop((0, 0, w, h))


def psnr(a, b):
    pair = common(a, b)
    if pair is None:
        return None
    a, b = pair
    stat = ImageStat.Stat(ImageChops.difference(a, b))
    mse = sum(stat.sum2) / (3.0 * a.size[0] * a.size[1])
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def distance(a, b):
    """Share of pixels (0..1) that differ by more than PIXEL_THRESHOLD; None when the sizes
    differ."""
    pair = common(a, b)
    if pair is None:
        return None
    a, b = pair
    r, g, bl = ImageChops.difference(a, b).split()
    most = ImageChops.lighter(ImageChops.lighter(r, g), bl)
    over = sum(most.histogram()[PIXEL_THRESHOLD + 1:])
    return over / float(a.size[0] * a.size[1])


def blank(image):
    lo, hi = image.convert("L").getextrema()
    return hi - lo < BLANK_RANGE


def judge(ours, pdftoppm, mutool, margin):
    """Compares three renders of one page (PIL images; a peer may be None when it failed).
    Returns a dict: the distances ours-pdftoppm, ours-mutool and pdftoppm-mutool, 'blank' when
    ours shows nothing where a peer shows content, 'off' when ours is further from every peer
    than the peers are from each other by more than `margin`, 'reason' for either."""
    r = {"ours_ppm": None, "ours_mu": None, "peers": None, "blank": False, "off": False,
         "reason": None}
    peers = [p for p in (pdftoppm, mutool) if p is not None]
    if not peers:
        r["reason"] = "no peer rendered the page"
        return r
    if ours is None:
        r["off"] = True
        r["reason"] = "ours failed"
        return r
    if blank(ours) and any(not blank(p) for p in peers):
        r["blank"] = True
        r["reason"] = "blank where a peer shows content"
    if pdftoppm is not None:
        r["ours_ppm"] = distance(ours, pdftoppm)
    if mutool is not None:
        r["ours_mu"] = distance(ours, mutool)
    if pdftoppm is not None and mutool is not None:
        r["peers"] = distance(pdftoppm, mutool)
    ours_best = [d for d in (r["ours_ppm"], r["ours_mu"]) if d is not None]
    if not ours_best:
        r["off"] = True
        r["reason"] = r["reason"] or "page size differs from every peer"
        return r
    # With one peer only, that peer's distance alone must stay within the margin.
    base = r["peers"] if r["peers"] is not None else 0.0
    if min(ours_best) > base + margin:
        r["off"] = True
        r["reason"] = r["reason"] or "%.2f%% of pixels off the nearest peer, peers %.2f%% apart" % (
            100 * min(ours_best), 100 * base)
    return r


def fmt(share):
    return "   -   " if share is None else "%6.2f%%" % (100 * share)
