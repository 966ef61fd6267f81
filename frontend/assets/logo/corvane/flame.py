#!/usr/bin/env python3
"""Renders the maker's flame as a solid: the outline of flame.path extruded towards the viewer,
lit from the upper left, with the core of core.path on its front face.

Usage: flame.py [depth] > flame-solid.svg   (depth in units of the 100 by 100 box, default 6)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read().strip()


def shade(base, k):
    """base scaled towards black by k (0..1), as #rrggbb."""
    r, g, b = (int(base[i:i + 2], 16) for i in (1, 3, 5))
    return "#%02x%02x%02x" % (int(r * k), int(g * k), int(b * k))


def main():
    depth = float(sys.argv[1]) if len(sys.argv) > 1 else 6.0
    flame, core = path("flame.path"), path("core.path")
    layers = []
    steps = max(1, int(depth * 4))
    # Back to front: each slice of the extrusion is a copy of the outline, moved along the
    # view axis and darkened by its distance from the lit front face.
    for i in range(steps, 0, -1):
        t = i / steps
        dx, dy = depth * t * 0.55, depth * t * 0.8
        colour = shade("#7c5cff", 0.35 + 0.4 * (1 - t))
        layers.append(f'<path d="{flame}" fill="{colour}" transform="translate({dx:.2f} {dy:.2f})"/>')
    front = f"""<defs><linearGradient id="face" x1="0" y1="0" x2=".4" y2="1">
  <stop offset="0" stop-color="#c3b3ff"/><stop offset="1" stop-color="#7c5cff"/></linearGradient></defs>
<path d="{flame}" fill="url(#face)"/>
<path d="{core}" fill="#ffffff" opacity=".9"/>"""
    size = 100 + depth
    sys.stdout.write(
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size:g} {size:g}" '
        f'width="1024" height="1024">\n' + "\n".join(layers) + "\n" + front + "\n</svg>\n")


if __name__ == "__main__":
    main()
