# Live TV card: a football on the turf of a floodlit stadium at night, lit warm from the upper left.
import math
W, H = 1152, 768
out = []
a = out.append
a(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">')
a('''<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
 <stop offset="0" stop-color="#07070a"/><stop offset="0.55" stop-color="#1a140c"/><stop offset="1" stop-color="#2a1d0c"/>
</linearGradient>
<linearGradient id="turf" x1="0" y1="0" x2="0" y2="1">
 <stop offset="0" stop-color="#1d2a12"/><stop offset="0.5" stop-color="#16230d"/><stop offset="1" stop-color="#0a1006"/>
</linearGradient>
<radialGradient id="flood" cx="0.5" cy="0.5" r="0.5">
 <stop offset="0" stop-color="#fff6d8" stop-opacity="1"/><stop offset="0.15" stop-color="#ffd77a" stop-opacity="0.9"/>
 <stop offset="0.5" stop-color="#f6b923" stop-opacity="0.25"/><stop offset="1" stop-color="#f6b923" stop-opacity="0"/>
</radialGradient>
<linearGradient id="beam" x1="0" y1="0" x2="0" y2="1">
 <stop offset="0" stop-color="#ffe3a0" stop-opacity="0.35"/><stop offset="1" stop-color="#ffcf6a" stop-opacity="0"/>
</linearGradient>
<radialGradient id="pool" cx="0.5" cy="0.5" r="0.5">
 <stop offset="0" stop-color="#e8b54a" stop-opacity="0.45"/><stop offset="0.6" stop-color="#b8862a" stop-opacity="0.12"/><stop offset="1" stop-color="#000" stop-opacity="0"/>
</radialGradient>
<radialGradient id="ball" cx="0.36" cy="0.3" r="0.75">
 <stop offset="0" stop-color="#fffaf0"/><stop offset="0.45" stop-color="#e9dcc2"/><stop offset="0.8" stop-color="#8a7456"/><stop offset="1" stop-color="#2c2418"/>
</radialGradient>
<radialGradient id="ballshade" cx="0.3" cy="0.25" r="0.85">
 <stop offset="0.5" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.75"/>
</radialGradient>
<radialGradient id="shadow" cx="0.5" cy="0.5" r="0.5">
 <stop offset="0" stop-color="#000" stop-opacity="0.85"/><stop offset="1" stop-color="#000" stop-opacity="0"/>
</radialGradient>
<radialGradient id="vign" cx="0.4" cy="0.5" r="0.8">
 <stop offset="0.55" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.7"/>
</radialGradient>
<filter id="blur8"><feGaussianBlur stdDeviation="8"/></filter>
<filter id="blur3"><feGaussianBlur stdDeviation="3"/></filter>
<filter id="blur30"><feGaussianBlur stdDeviation="30"/></filter>
<filter id="grass" x="0" y="0" width="100%" height="100%">
 <feTurbulence type="fractalNoise" baseFrequency="0.9 0.08" numOctaves="2" seed="3" result="n"/>
 <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.1  0 0 0 0 0.16  0 0 0 0 0.05  0 0 0 0.55 0"/>
</filter>
<clipPath id="ballclip"><circle cx="330" cy="560" r="118"/></clipPath>
</defs>''')
a(f'<rect width="{W}" height="{H}" fill="url(#sky)"/>')
# Stands: a dark band with rows of tiny warm dots (crowd and lamps).
a('<path d="M0 300 L1152 250 L1152 380 L0 410 Z" fill="#120e09"/>')
a('<path d="M0 340 L1152 300 L1152 380 L0 410 Z" fill="#1b140b"/>')
import random
random.seed(7)
for i in range(900):
    x = random.uniform(0, W)
    top = 300 - 50 * x / W
    y = random.uniform(top + 8, 405 - 30 * x / W)
    o = random.uniform(0.08, 0.35)
    a(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{random.uniform(0.8,1.8):.1f}" fill="#f3c76a" opacity="{o:.2f}"/>')
# Floodlight towers and their beams.
for (x, y, s) in [(90, 70, 1.0), (520, 40, 0.8), (1010, 60, 1.1)]:
    a(f'<path d="M{x-6} {y+40} L{x-3} 300 L{x+3} 300 L{x+6} {y+40} Z" fill="#0b0907"/>')
    a(f'<polygon points="{x-40*s},{y} {x+40*s},{y} {x+260*s},760 {x-200*s},760" fill="url(#beam)" opacity="0.55"/>')
    a(f'<circle cx="{x}" cy="{y}" r="{150*s}" fill="url(#flood)"/>')
    a(f'<rect x="{x-38*s}" y="{y-14*s}" width="{76*s}" height="{28*s}" rx="4" fill="#fff4d4" filter="url(#blur3)"/>')
    for k in range(4):
        a(f'<rect x="{x-34*s + k*18*s}" y="{y-10*s}" width="{14*s}" height="{20*s}" rx="2" fill="#ffffff"/>')
# Turf with mowing stripes in perspective.
a('<path d="M0 410 L1152 380 L1152 768 L0 768 Z" fill="url(#turf)"/>')
vx, vy = 640, 120
for i in range(-12, 14):
    x0 = vx + i * 150
    x1 = vx + (i + 1) * 150
    if i % 2 == 0:
        def at(x, y):
            t = (y - vy) / (768 - vy)
            return vx + (x - vx) * t
        # stripe from y=395 to 768 following the vanishing point
        xa0 = vx + (x0 - vx) * (395 - vy) / (768 - vy)
        xa1 = vx + (x1 - vx) * (395 - vy) / (768 - vy)
        a(f'<polygon points="{xa0:.1f},395 {xa1:.1f},395 {x1},768 {x0},768" fill="#2b3d18" opacity="0.35"/>')
a(f'<rect x="0" y="380" width="{W}" height="{H-380}" filter="url(#grass)" opacity="0.6"/>')
# Pitch lines: touchline, halfway arc.
a('<path d="M0 470 L1152 432" stroke="#e9e2cc" stroke-opacity="0.55" stroke-width="4"/>')
a('<path d="M880 768 L760 440" stroke="#e9e2cc" stroke-opacity="0.45" stroke-width="5"/>')
a('<ellipse cx="770" cy="560" rx="260" ry="70" fill="none" stroke="#e9e2cc" stroke-opacity="0.35" stroke-width="5"/>')
# Warm light pool around the ball.
a('<ellipse cx="360" cy="640" rx="420" ry="170" fill="url(#pool)"/>')
a('<ellipse cx="360" cy="672" rx="170" ry="34" fill="url(#shadow)"/>')
# Ball.
a('<circle cx="330" cy="560" r="118" fill="url(#ball)"/>')
a('<g clip-path="url(#ballclip)" fill="#1b1712" stroke="#1b1712" stroke-width="3.5" stroke-linejoin="round">')
def pent(cx, cy, r, rot):
    pts = []
    for k in range(5):
        ang = math.radians(rot + k * 72 - 90)
        pts.append(f'{cx + r*math.cos(ang):.1f},{cy + r*math.sin(ang):.1f}')
    return ' '.join(pts)
cx, cy = 318, 548
def pent_pts(px, py, r, rot):
    return [(px + r*math.cos(math.radians(rot + k*72 - 90)), py + r*math.sin(math.radians(rot + k*72 - 90))) for k in range(5)]
a(f'<polygon points="{pent(cx, cy, 36, 8)}"/>')
outer = []
for k in range(5):
    ang2 = math.radians(8 + k * 72 - 90 + 36)
    px, py = cx + 122 * math.cos(ang2), cy + 122 * math.sin(ang2)
    # Rotated so that one corner points at the ball's centre.
    rot = math.degrees(ang2) + 90 + 180
    outer.append(pent_pts(px, py, 36, rot))
    a(f'<polygon points="{pent(px, py, 36, rot)}"/>')
for k in range(5):
    ang = math.radians(8 + k * 72 - 90)
    x0, y0 = cx + 36 * math.cos(ang), cy + 36 * math.sin(ang)
    x1, y1 = cx + 70 * math.cos(ang), cy + 70 * math.sin(ang)
    a(f'<line x1="{x0:.1f}" y1="{y0:.1f}" x2="{x1:.1f}" y2="{y1:.1f}" fill="none"/>')
    for pts in (outer[k], outer[k - 1]):
        qx, qy = min(pts, key=lambda p: (p[0]-x1)**2 + (p[1]-y1)**2)
        a(f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{qx:.1f}" y2="{qy:.1f}" fill="none"/>')
a('</g>')
a('<circle cx="330" cy="560" r="118" fill="url(#ballshade)"/>')
a('<ellipse cx="285" cy="500" rx="40" ry="22" fill="#fffaf0" opacity="0.35" filter="url(#blur8)"/>')
a('<path d="M230 490 A118 118 0 0 1 330 442" stroke="#ffd36b" stroke-width="5" fill="none" opacity="0.7" filter="url(#blur3)"/>')
# Haze and vignette.
a(f'<rect x="0" y="230" width="{W}" height="200" fill="#f6b923" opacity="0.06" filter="url(#blur30)"/>')
a(f'<rect width="{W}" height="{H}" fill="url(#vign)"/>')
a('</svg>')
print('\n'.join(out))
