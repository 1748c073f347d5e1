#!/usr/bin/env python3
"""Paints the Send editor's background image, resources/backplate_send.png (480 x 810).

Run by hand when the picture should change; the build only embeds the committed PNG.

The picture carries no text, marks or control outlines (the editor draws those): a black margin
of 3 pixels, a rounded bevelled frame in dark violet 14 pixels wide with a thin light rim on its
outer and inner edge and a dark groove between them, and inside it a fine-grained violet surface
lit from the upper left, pale mauve there, darkening through violet to deep navy towards the
bottom right. Where a control of the editor reaches into the frame's band (the "Update Available"
button at the top), the face continues up under it in a recess cut into the frame, edged by the
same light rim, so that no control sits on the frame. Only the standard library is used; the
grain comes from a fixed seed, so every run writes the same file.

    python3 tools/make_backplate_send.py [output.png]
"""

import math
import os
import random
import sys

from backplate_png import mix, write_rgb_png

WIDTH, HEIGHT = 480, 810
MARGIN = 3.0          # black border around the frame
FRAME = 14.0          # width of the bevelled frame
OUTER_RADIUS = 22.0   # corner radius of the frame's outer edge
INNER_RADIUS = 10.0   # corner radius of the face inside the frame

# Recesses of the face into the frame, one per control that reaches into the frame's band:
# (left, top, right, bottom, corner radius) in pixels. The update button spans 170..300 by 6..26;
# the recess leaves the outer rim above it.
RECESSES = [(164.0, 5.0, 306.0, 30.0, 5.0)]

FRAME_BASE = (44, 34, 92)        # dark violet
RIM_LIGHT = (176, 158, 226)      # thin light rims
GROOVE_DARK = (14, 10, 34)       # groove in the middle of the frame

# Face colour along the light's fall-off, from the lit upper left to the bottom right.
FACE_STOPS = [
    (0.00, (214, 186, 228)),   # pale mauve
    (0.30, (150, 118, 204)),
    (0.55, (92, 72, 170)),     # violet
    (0.80, (44, 36, 108)),
    (1.00, (16, 18, 58)),      # deep navy
]


def rounded_box(px, py, left, top, right, bottom, radius):
    """Signed distance to a rounded rectangle (negative inside) and its outward unit normal."""
    cx, cy = (left + right) * 0.5, (top + bottom) * 0.5
    hx, hy = (right - left) * 0.5 - radius, (bottom - top) * 0.5 - radius
    dx, dy = px - cx, py - cy
    qx, qy = abs(dx) - hx, abs(dy) - hy
    sx = 1.0 if dx >= 0 else -1.0
    sy = 1.0 if dy >= 0 else -1.0
    distance = math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius
    if qx > 0 and qy > 0:
        length = math.hypot(qx, qy)
        return distance, (sx * qx / length, sy * qy / length)
    if qx > qy:
        return distance, (sx, 0.0)
    return distance, (0.0, sy)


def face_colour(t):
    t = min(max(t, 0.0), 1.0)
    for (t0, c0), (t1, c1) in zip(FACE_STOPS, FACE_STOPS[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return FACE_STOPS[-1][1]


def shade(colour, amount):
    """Lightens towards white for amount > 0, darkens towards black for amount < 0."""
    if amount >= 0:
        return mix(colour, (255, 255, 255), amount)
    return mix(colour, (0, 0, 0), -amount)


# Direction towards the light: the upper left.
LIGHT = (-math.sqrt(0.5), -math.sqrt(0.5))


def frame_colour(depth, normal):
    """depth: pixels inside the frame's outer edge (0 .. FRAME); normal: outward unit vector."""
    facing = normal[0] * LIGHT[0] + normal[1] * LIGHT[1]   # 1 where the edge faces the light
    half = FRAME * 0.5
    if depth < half:
        # Outer half slopes down outwards: lit on the upper and left sides.
        colour = shade(FRAME_BASE, 0.22 * facing * (1.0 - depth / half))
    else:
        # Inner half slopes down into the face: lit on the lower and right sides.
        colour = shade(FRAME_BASE, -0.22 * facing * ((depth - half) / half))
    groove = max(0.0, 1.0 - abs(depth - half) / 1.6)
    colour = mix(colour, GROOVE_DARK, groove * 0.85)
    rim = max(max(0.0, 1.0 - depth / 1.3), max(0.0, 1.0 - (FRAME - depth) / 1.3))
    return mix(colour, RIM_LIGHT, rim * 0.8)


def render():
    rng = random.Random(0x7A5E11D)
    outer = (MARGIN, MARGIN, WIDTH - MARGIN, HEIGHT - MARGIN)
    inner = (MARGIN + FRAME, MARGIN + FRAME, WIDTH - MARGIN - FRAME, HEIGHT - MARGIN - FRAME)
    diagonal = math.hypot(WIDTH, HEIGHT)
    rows = []
    for y in range(HEIGHT):
        row = bytearray([0])  # PNG filter type 0 (none)
        py = y + 0.5
        for x in range(WIDTH):
            px = x + 0.5
            d_outer, normal = rounded_box(px, py, *outer, OUTER_RADIUS)
            d_inner, _ = rounded_box(px, py, *inner, INNER_RADIUS)
            d_recess = min(rounded_box(px, py, l, t, r, b, radius)[0] for (l, t, r, b, radius) in RECESSES)
            grain = rng.uniform(-1.0, 1.0)
            if d_outer > 0.5:
                colour = (0, 0, 0)
            elif d_inner > -0.5 and d_recess > -0.5:
                depth = min(max(-d_outer, 0.0), FRAME)
                colour = frame_colour(depth, normal)
                if d_recess < 1.3:  # the light rim round a recess, as round the face
                    colour = mix(colour, RIM_LIGHT, (1.0 - max(d_recess, 0.0) / 1.3) * 0.8)
                colour = tuple(c + grain * 3.0 for c in colour)
                if d_outer > -0.5:  # anti-aliased outer edge against the black margin
                    colour = mix(colour, (0, 0, 0), d_outer + 0.5)
            else:
                # Light falls off with the distance from the upper-left corner.
                t = math.hypot(px, py * 0.85) / (diagonal * 0.86)
                colour = face_colour(t)
                colour = tuple(c * (1.0 + grain * 0.045) for c in colour)
            row.extend(max(0, min(255, int(round(c)))) for c in colour)
        rows.append(bytes(row))
    return b"".join(rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "resources", "backplate_send.png")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    write_rgb_png(path, WIDTH, HEIGHT, render())
    print(path)


if __name__ == "__main__":
    main()
