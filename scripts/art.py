#!/usr/bin/env python3
"""Writes the page's art as SVG sources into frontend/assets/src/.

Everything is drawn from fixed shapes and a seeded random source, so a run writes the same files.
scripts/art.sh renders the sources to the PNG and JPEG files the page loads.
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.join(HERE, "..", "frontend", "assets")
SRC = os.path.join(ASSETS, "src")
LOGO_SRC = os.path.join(ASSETS, "logo", "corvane")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip()


def write(name, text):
    with open(os.path.join(SRC, name), "w", encoding="utf-8") as f:
        f.write(text)


def svg(w, h, body, view=None):
    view = view or f"0 0 {w} {h}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="{view}">\n{body}\n</svg>\n')


def blob_points(rng, cx, cy, r, wobble, points=28):
    """A wobbly circle around (cx, cy) as a list of points."""
    phase = [rng.uniform(0, math.tau) for _ in range(4)]
    pts = []
    for i in range(points):
        a = math.tau * i / points
        k = 1 + sum(wobble / (j + 1) * math.sin((j + 2) * a + phase[j]) for j in range(4))
        k += rng.uniform(-wobble, wobble) * 0.35
        pts.append((cx + r * k * math.cos(a), cy + r * k * 0.9 * math.sin(a)))
    return pts


def blob(rng, cx, cy, r, wobble, points=28):
    """The same outline as a smooth closed path through Catmull-Rom points."""
    pts = blob_points(rng, cx, cy, r, wobble, points)
    d = [f"M{pts[0][0]:.1f} {pts[0][1]:.1f}"]
    n = len(pts)
    for i in range(n):
        p0, p1, p2, p3 = pts[i - 1], pts[i], pts[(i + 1) % n], pts[(i + 2) % n]
        c1 = (p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6)
        c2 = (p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6)
        d.append(f"C{c1[0]:.1f} {c1[1]:.1f} {c2[0]:.1f} {c2[1]:.1f} {p2[0]:.1f} {p2[1]:.1f}")
    return "".join(d) + "Z"


def flame_art():
    flame = read(os.path.join(LOGO_SRC, "flame.path"))
    core = read(os.path.join(LOGO_SRC, "core.path"))
    defs = """<defs>
  <linearGradient id="f" x1="0" y1="1" x2="0" y2="0">
    <stop offset="0" stop-color="#5b3ee6"/><stop offset=".55" stop-color="#7c5cff"/>
    <stop offset="1" stop-color="#c3b3ff"/>
  </linearGradient>
  <linearGradient id="c" x1="0" y1="1" x2="0" y2="0">
    <stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#d9d0ff"/>
  </linearGradient>
</defs>"""
    shape = f'<path d="{flame}" fill="url(#f)"/>\n<path d="{core}" fill="url(#c)" opacity=".92"/>'
    # The flame spans x 20..80 and y 4..96 of its box; 92 by 150 keeps its proportions.
    write("corvane-flame.svg", svg(92, 150, defs + "\n" + shape, "19.3 2 61.4 100"))
    mark = f"""{defs}
<rect width="100" height="100" fill="#0c0d13"/>
<circle cx="50" cy="50" r="44" fill="none" stroke="#262a3d" stroke-width="1.2"/>
<g transform="translate(50 50) scale(.78) translate(-50 -50)">{shape}</g>"""
    write("corvane-mark.svg", svg(1024, 1024, mark, "0 0 100 100"))


def skarnet_mark():
    rng = random.Random(11)
    nodes = [(50 + 30 * math.cos(math.tau * i / 6 + .5), 50 + 30 * math.sin(math.tau * i / 6 + .5))
             for i in range(6)]
    nodes.append((50, 50))
    links = [(i, (i + 1) % 6) for i in range(6)] + [(i, 6) for i in range(0, 6, 2)]
    lines = "".join(f'<line x1="{nodes[a][0]:.2f}" y1="{nodes[a][1]:.2f}" x2="{nodes[b][0]:.2f}" '
                    f'y2="{nodes[b][1]:.2f}"/>' for a, b in links)
    dots = "".join(f'<circle cx="{x:.2f}" cy="{y:.2f}" r="{rng.uniform(4.2, 5.6):.2f}"/>'
                   for x, y in nodes)
    body = f"""<defs><radialGradient id="g" cx=".5" cy=".45" r=".6">
  <stop offset="0" stop-color="#3a130d"/><stop offset="1" stop-color="#0e0e0c"/></radialGradient></defs>
<rect width="100" height="100" rx="18" fill="url(#g)"/>
<rect x="2" y="2" width="96" height="96" rx="16" fill="none" stroke="#ce422b" stroke-width="1.5"/>
<g stroke="#e25a3f" stroke-width="2.4" stroke-linecap="round">{lines}</g>
<g fill="#f1ece4" stroke="#ce422b" stroke-width="1.6">{dots}</g>"""
    write("skarnet-mark.svg", svg(1024, 1024, body, "0 0 100 100"))


# Block letters on a 60 by 100 cell: polylines drawn with a thick square-capped stroke.
LETTERS = {
    "S": ["M54 12H14V50H46V88H6"],
    "K": ["M10 6V94", "M54 6L14 50L54 94"],
    "A": ["M6 94L30 6L54 94", "M16 60H44"],
    "R": ["M10 94V12H48V50H14", "M30 50L54 94"],
    "N": ["M10 94V6L50 94V6"],
    "E": ["M54 12H10V88H54", "M10 50H44"],
    "T": ["M4 12H56", "M30 12V94"],
}


def skarnet_wordmark():
    word = "SKARNET"
    step = 84
    parts = []
    for i, ch in enumerate(word):
        for d in LETTERS[ch]:
            parts.append(f'<path transform="translate({10 + i * step} 0)" d="{d}"/>')
    body = f"""<defs><linearGradient id="w" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="590" y2="0">
  <stop offset="0" stop-color="#f1ece4"/><stop offset="1" stop-color="#e25a3f"/></linearGradient></defs>
<g fill="none" stroke="url(#w)" stroke-width="13" stroke-linecap="square" stroke-linejoin="miter" stroke-miterlimit="2">
{''.join(parts)}</g>
<rect x="10" y="104" width="{len(word) * step - 24}" height="4" fill="#ce422b"/>"""
    # 1044 by 172 keeps the strip of letters and its underline with a margin all round.
    write("skarnet-wordmark.svg", svg(1044, 172, body, "-6 -8 753 124"))


def orlune_medallion():
    rays = "".join(
        f'<path d="M0 -150L9 -112H-9Z" transform="rotate({i * 15})"/>' for i in range(24))
    body = f"""<defs>
  <linearGradient id="gold" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#f6d67c"/><stop offset=".45" stop-color="#e0bc64"/>
    <stop offset="1" stop-color="#b08024"/></linearGradient>
  <radialGradient id="face" cx=".45" cy=".4" r=".7">
    <stop offset="0" stop-color="#3b2b12"/><stop offset="1" stop-color="#1a1510"/></radialGradient>
</defs>
<g transform="translate(252.5 252)">
  <path d="M-70 190L-100 290L-40 262L0 292L40 262L100 290L70 190Z" fill="#b08024"/>
  <path d="M-52 196L-74 268L-34 250L0 272L34 250L74 268L52 196Z" fill="#3b2b12"/>
  <circle r="232" fill="url(#gold)"/>
  <circle r="212" fill="#1a1510"/>
  <circle r="200" fill="url(#face)" stroke="url(#gold)" stroke-width="4"/>
  <g fill="url(#gold)">{rays}</g>
  <circle r="104" fill="none" stroke="url(#gold)" stroke-width="3"/>
  <path d="M38 -84A92 92 0 1 0 38 84A74 74 0 1 1 38 -84Z" fill="url(#gold)"/>
  <circle cx="52" cy="-14" r="9" fill="#f6d67c"/>
</g>"""
    write("orlune-medallion.svg", svg(505, 544, body))


def hero_map():
    rng = random.Random(3)
    parts = ['<rect width="2200" height="1540" fill="#1d2a3a"/>']
    for x in range(0, 2201, 110):
        parts.append(f'<line x1="{x}" y1="0" x2="{x}" y2="1540"/>')
    for y in range(0, 1541, 110):
        parts.append(f'<line x1="0" y1="{y}" x2="2200" y2="{y}"/>')
    grid = '<g stroke="#2b3d52" stroke-width="2">' + "".join(parts[1:]) + "</g>"
    land = []
    for cx, cy, r in [(620, 560, 420), (1480, 820, 520), (1900, 300, 220), (420, 1260, 260)]:
        rings = [("#34452f", 1.0), ("#435a3a", .78), ("#5a6d44", .56), ("#7a7a52", .34)]
        seed = rng.random()
        for colour, k in rings:
            inner = random.Random(seed)
            land.append(f'<path d="{blob(inner, cx, cy, r * k, .22)}" fill="{colour}" '
                        f'stroke="#8fa07a" stroke-opacity=".35" stroke-width="3"/>')
    roads = []
    for _ in range(18):
        x, y = rng.uniform(200, 2000), rng.uniform(150, 1400)
        pts = [f"M{x:.0f} {y:.0f}"]
        for _ in range(6):
            x += rng.uniform(-140, 140)
            y += rng.uniform(-120, 120)
            pts.append(f"L{x:.0f} {y:.0f}")
        roads.append(f'<path d="{"".join(pts)}"/>')
    body = (parts[0] + grid + "".join(land) +
            '<g fill="none" stroke="#c8b98a" stroke-opacity=".45" stroke-width="3" '
            'stroke-dasharray="14 10">' + "".join(roads) + "</g>")
    write("hero-map.svg", svg(2200, 1540, body))


def island(seed, size):
    return blob(random.Random(seed), size * .5, size * .52, size * .34, .2, 32)


def stack_map():
    outline = island(21, 768)
    inner = blob(random.Random(22), 768 * .5, 768 * .52, 768 * .2, .25, 24)
    body = f"""<defs><radialGradient id="sea" cx=".5" cy=".5" r=".7">
  <stop offset="0" stop-color="#1f5e72"/><stop offset="1" stop-color="#08222d"/></radialGradient></defs>
<rect width="768" height="768" fill="url(#sea)"/>
<g stroke="#3d8ea3" stroke-opacity=".25" stroke-width="1">
{''.join(f'<line x1="{v}" y1="0" x2="{v}" y2="768"/><line x1="0" y1="{v}" x2="768" y2="{v}"/>'
         for v in range(0, 769, 48))}</g>
<path d="{outline}" fill="#3b3a2c" stroke="#d8c9a0" stroke-width="3"/>
<path d="{inner}" fill="#55503a" stroke="#a59870" stroke-width="2"/>"""
    write("brakkon-stack-map.svg", svg(768, 768, body))


def inside(path_pts, x, y):
    hit = False
    n = len(path_pts)
    for i in range(n):
        (x1, y1), (x2, y2) = path_pts[i - 1], path_pts[i]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def island_points(size):
    # The same outline as the map plane, sampled as a polygon for the dot and heat planes.
    return blob_points(random.Random(21), size * .5, size * .52, size * .34, .2, 32)


def stack_census():
    rng = random.Random(5)
    shape = island_points(768)
    dots = []
    while len(dots) < 260:
        x, y = rng.uniform(0, 768), rng.uniform(0, 768)
        if inside(shape, x, y):
            r = rng.choice([2.5, 3, 3.5, 5])
            colour = "#f1ece4" if r < 5 else "#e25a3f"
            dots.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r}" fill="{colour}"/>')
    write("brakkon-stack-census.svg", svg(768, 768, "".join(dots)))


def stack_heat():
    rng = random.Random(9)
    shape = [(x * 512 / 768, y * 512 / 768) for x, y in island_points(768)]
    spots = []
    while len(spots) < 14:
        x, y = rng.uniform(0, 512), rng.uniform(0, 512)
        if inside(shape, x, y):
            spots.append((x, y, rng.uniform(28, 70)))
    defs = """<defs><radialGradient id="h">
  <stop offset="0" stop-color="#fff2a8" stop-opacity=".95"/>
  <stop offset=".35" stop-color="#fcbb00" stop-opacity=".75"/>
  <stop offset=".7" stop-color="#ce422b" stop-opacity=".45"/>
  <stop offset="1" stop-color="#ce422b" stop-opacity="0"/></radialGradient></defs>"""
    body = defs + "".join(
        f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.1f}" fill="url(#h)"/>' for x, y, r in spots)
    write("brakkon-stack-heat.svg", svg(512, 512, body))


if __name__ == "__main__":
    os.makedirs(SRC, exist_ok=True)
    flame_art()
    skarnet_mark()
    skarnet_wordmark()
    orlune_medallion()
    hero_map()
    stack_map()
    stack_census()
    stack_heat()
