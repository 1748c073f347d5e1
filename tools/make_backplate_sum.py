#!/usr/bin/env python3
"""Paints the Tavi Sum editor's background picture, resources/backplate_sum.png.

1900 x 1280 pixels, 8-bit RGB, no text and no control outlines: a near-black margin, a rounded,
bevelled dark-violet frame with a light rim on its outer edge and a thin inner groove, and inside
it a fine-grained violet surface lit from the upper left (pale mauve there) that darkens through
violet to deep navy towards the bottom right. Where a control of the editor reaches into the
frame's band (the "Update Available" button at the top right), the surface continues up under it
in a recess cut into the frame, so that no control sits on the frame.

Standard library only; the grain comes from a fixed seed, so every run writes the same file.

    python3 tools/make_backplate_sum.py [output.png]
"""

import math
import os
import random
import sys

from backplate_png import mix, write_rgb_png

WIDTH, HEIGHT = 1900, 1280

MARGIN = 9            # near-black border round the frame
FRAME_RADIUS = 34.0   # outer corner radius of the frame
FRAME_WIDTH = 22.0    # from the frame's outer edge to the surface
GROOVE_AT = 15.0      # distance of the inner groove from the frame's outer edge

# Recesses of the surface into the frame, one per control that reaches into the frame's band:
# (left, top, right, bottom, corner radius) in pixels. The update button spans 1600..1786 by
# 14..42; the recess leaves the outer rim above it.
RECESSES = [(1592.0, 11.5, 1794.0, 44.0, 7.0)]
RECESS_STEP = 2.0     # the dark step down from the frame into a recess

MARGIN_COLOUR = (9, 7, 16)
FRAME_COLOUR = (44, 34, 84)
RIM_COLOUR = (176, 160, 226)
MAUVE = (168, 136, 190)
VIOLET = (78, 60, 150)
NAVY = (16, 18, 50)


def clamp_byte(v):
    return 0 if v < 0 else (255 if v > 255 else int(v + 0.5))


def inside_distance(x, y, left, top, right, bottom, radius):
    """Signed distance of the pixel centre from the edge of a rounded rectangle, positive inside."""
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    dx, dy = x - cx, y - cy
    if (dx != 0.0 or dy != 0.0) and (x < left + radius or x > right - radius) \
            and (y < top + radius or y > bottom - radius):
        return radius - math.hypot(dx, dy)
    return min(x - left, right - x, y - top, bottom - y)


def recess_distance(x, y):
    """Signed distance of the pixel centre from the nearest recess's edge, positive inside."""
    return max(inside_distance(x, y, l, t, r, b, radius) for (l, t, r, b, radius) in RECESSES)


def surface_colour(x, y):
    """The lit violet surface: pale mauve at the upper left, violet in the middle, navy at the
    bottom right."""
    t = (x / WIDTH) * 0.45 + (y / HEIGHT) * 0.55
    if t < 0.35:
        base = mix(MAUVE, VIOLET, (t / 0.35) ** 0.8)
    else:
        base = mix(VIOLET, NAVY, ((t - 0.35) / 0.65) ** 0.9)
    # A soft highlight of the light from the upper left.
    glow = math.exp(-(((x - 120.0) / 700.0) ** 2 + ((y - 90.0) / 480.0) ** 2))
    return mix(base, MAUVE, 0.35 * glow)


def frame_colour(x, y, depth):
    """The bevelled frame at a given depth (pixels from its outer edge)."""
    # Light falls from the upper left: the outer slope is lit on the top and left sides.
    lit = 1.0 - (x / WIDTH) * 0.5 - (y / HEIGHT) * 0.5
    colour = mix(FRAME_COLOUR, (70, 56, 124), max(0.0, lit - 0.3))
    if depth < 2.5:
        # Light rim on the outer edge.
        colour = mix(colour, RIM_COLOUR, 0.75 * (1.0 - depth / 2.5) + 0.2)
    elif depth < 8.0:
        # The outer bevel, bright near the rim and fading inwards.
        colour = mix(colour, RIM_COLOUR, 0.22 * (1.0 - (depth - 2.5) / 5.5) * (0.5 + lit))
    if abs(depth - GROOVE_AT) < 1.0:
        colour = mix(colour, (8, 6, 20), 0.8)                   # groove shadow
    elif 1.0 <= depth - GROOVE_AT < 2.0:
        colour = mix(colour, RIM_COLOUR, 0.25)                  # its lit lower lip
    if depth > FRAME_WIDTH - 2.0:
        colour = mix(colour, (10, 8, 26), 0.6)                  # step down onto the surface
    return colour


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "backplate_sum.png")

    rng = random.Random(0x7A51)
    tile_w, tile_h = 263, 257           # coprime sides, so the grain shows no visible tiling
    grain = [rng.randint(-5, 5) for _ in range(tile_w * tile_h)]

    left, top = MARGIN - 0.5, MARGIN - 0.5
    right, bottom = WIDTH - MARGIN - 0.5, HEIGHT - MARGIN - 0.5

    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)                  # filter type: none
        grain_row = (y % tile_h) * tile_w
        for x in range(WIDTH):
            d = inside_distance(float(x), float(y), left, top, right, bottom, FRAME_RADIUS)
            if d <= 0.0:
                c = MARGIN_COLOUR
                if d > -1.0:            # antialiased outer edge
                    c = mix(MARGIN_COLOUR, RIM_COLOUR, 1.0 + d)
                n = 0
            elif d < FRAME_WIDTH and recess_distance(float(x), float(y)) < 0.0:
                c = frame_colour(x, y, d)
                if recess_distance(float(x), float(y)) > -RECESS_STEP:
                    c = mix(c, (10, 8, 26), 0.6)                 # step down into the recess
                n = grain[grain_row + x % tile_w] // 2
            else:
                c = surface_colour(x, y)
                n = grain[grain_row + x % tile_w]
            rows += bytes((clamp_byte(c[0] + n), clamp_byte(c[1] + n), clamp_byte(c[2] + n * 1.2)))

    write_rgb_png(out_path, WIDTH, HEIGHT, rows)


if __name__ == "__main__":
    main()
