# Movies card: a dark cinema auditorium with red seats, a popcorn tub on a front seat at the
# left and the projector's beam crossing the room to the glowing screen.
import math, random
W, H = 1152, 768
random.seed(11)
out = []
a = out.append
a(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">')
a('''<defs>
<linearGradient id="room" x1="0" y1="0" x2="0" y2="1">
 <stop offset="0" stop-color="#0c0806"/><stop offset="0.6" stop-color="#140b07"/><stop offset="1" stop-color="#070404"/>
</linearGradient>
<linearGradient id="screen" x1="0" y1="0" x2="1" y2="1">
 <stop offset="0" stop-color="#fff1c8"/><stop offset="0.5" stop-color="#f3c25a"/><stop offset="1" stop-color="#b57a1c"/>
</linearGradient>
<linearGradient id="beam" x1="0" y1="0" x2="1" y2="0">
 <stop offset="0" stop-color="#fff2c4" stop-opacity="0.75"/><stop offset="0.4" stop-color="#ffd980" stop-opacity="0.22"/><stop offset="1" stop-color="#f6b923" stop-opacity="0.06"/>
</linearGradient>
<radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">
 <stop offset="0" stop-color="#ffcf6a" stop-opacity="0.55"/><stop offset="1" stop-color="#f6b923" stop-opacity="0"/>
</radialGradient>
<linearGradient id="seat" x1="0" y1="0" x2="0" y2="1">
 <stop offset="0" stop-color="#9a1f18"/><stop offset="0.45" stop-color="#5a100c"/><stop offset="1" stop-color="#160303"/>
</linearGradient>
<linearGradient id="seatfar" x1="0" y1="0" x2="0" y2="1">
 <stop offset="0" stop-color="#7c1a14"/><stop offset="1" stop-color="#240605"/>
</linearGradient>
<linearGradient id="tub" x1="0" y1="0" x2="1" y2="0">
 <stop offset="0" stop-color="#5a0c0a"/><stop offset="0.35" stop-color="#d2261c"/><stop offset="0.7" stop-color="#a01a14"/><stop offset="1" stop-color="#3a0706"/>
</linearGradient>
<linearGradient id="stripe" x1="0" y1="0" x2="1" y2="0">
 <stop offset="0" stop-color="#8c7f6a"/><stop offset="0.35" stop-color="#fff6e6"/><stop offset="0.7" stop-color="#d8ccb6"/><stop offset="1" stop-color="#4a4236"/>
</linearGradient>
<radialGradient id="corn" cx="0.35" cy="0.3" r="0.7">
 <stop offset="0" stop-color="#fff8dc"/><stop offset="0.6" stop-color="#f1d27e"/><stop offset="1" stop-color="#a87a2a"/>
</radialGradient>
<radialGradient id="vign" cx="0.35" cy="0.55" r="0.85">
 <stop offset="0.5" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.75"/>
</radialGradient>
<filter id="blur2"><feGaussianBlur stdDeviation="2"/></filter>
<filter id="blur6"><feGaussianBlur stdDeviation="6"/></filter>
<filter id="blur20"><feGaussianBlur stdDeviation="20"/></filter>
<filter id="dust" x="0" y="0" width="100%" height="100%">
 <feTurbulence type="fractalNoise" baseFrequency="0.012" numOctaves="3" seed="5"/>
 <feColorMatrix type="matrix" values="0 0 0 0 1  0 0 0 0 0.85  0 0 0 0 0.5  0 0 0 0.5 -0.1"/>
</filter>
<clipPath id="beamclip"><polygon points="70,150 1130,40 1130,330 70,175"/></clipPath>
</defs>''')
a(f'<rect width="{W}" height="{H}" fill="url(#room)"/>')
# Side wall curtains: vertical folds.
for i in range(22):
    x = 860 + i * 14
    a(f'<rect x="{x}" y="0" width="8" height="420" fill="#3a0c08" opacity="{0.25 + 0.2*(i%2):.2f}"/>')
# The screen at the upper right, with its glow.
a('<ellipse cx="930" cy="190" rx="330" ry="200" fill="url(#glow)"/>')
a('<polygon points="700,70 1152,30 1152,330 700,290" fill="url(#screen)" opacity="0.92"/>')
a('<polygon points="700,70 1152,30 1152,330 700,290" fill="#000" opacity="0.15"/>')
# Projector beam from the booth at the upper left.
a('<polygon points="70,150 1130,40 1130,330 70,175" fill="url(#beam)" filter="url(#blur6)"/>')
a(f'<g clip-path="url(#beamclip)"><rect width="{W}" height="{H}" filter="url(#dust)" opacity="0.35"/></g>')
for i in range(70):
    t = random.random()
    x = 70 + t * 1000
    y = 150 + t * (40 - 150) + random.random() * (25 + t * 265)
    a(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{random.uniform(0.6, 1.8):.1f}" fill="#fff3cf" opacity="{random.uniform(0.2, 0.7):.2f}"/>')
a('<circle cx="70" cy="162" r="28" fill="#fff6d8" filter="url(#blur6)"/>')
a('<circle cx="70" cy="162" r="10" fill="#ffffff"/>')
# Rows of seats, from the back (small, high) to the front (large, low).
rows = [(340, 26, 0.3), (380, 32, 0.38), (428, 40, 0.46), (486, 50, 0.56), (560, 64, 0.66)]
for (y, w, light) in rows:
    n = int(W / (w * 1.1)) + 2
    for i in range(n):
        x = -10 + i * w * 1.1 + (random.random() - 0.5) * 2
        h = w * 1.25
        grad = 'seat' if w > 45 else 'seatfar'
        a(f'<rect x="{x:.1f}" y="{y - h:.1f}" width="{w:.1f}" height="{h:.1f}" rx="{w*0.28:.1f}" fill="url(#{grad})" opacity="{light:.2f}"/>')
        a(f'<rect x="{x + w*0.15:.1f}" y="{y - h + 3:.1f}" width="{w*0.7:.1f}" height="{max(2, w*0.08):.1f}" rx="2" fill="#ffb76a" opacity="{0.18*light:.2f}"/>')
    a(f'<rect x="0" y="{y:.1f}" width="{W}" height="{w*0.35:.1f}" fill="#0a0504" opacity="0.85"/>')
# Front row: two large seats at the left, the popcorn tub on the nearer one.
def seat(x, y, w, h):
    a(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{w*0.22}" fill="url(#seat)"/>')
    a(f'<rect x="{x + w*0.08}" y="{y + 10}" width="{w*0.84}" height="{h*0.5}" rx="{w*0.18}" fill="#c42b20" opacity="0.35"/>')
    a(f'<path d="M{x + w*0.1} {y + 8} Q{x + w/2} {y - 6} {x + w*0.9} {y + 8}" stroke="#ffcf7a" stroke-width="4" fill="none" opacity="0.55" filter="url(#blur2)"/>')
seat(-60, 560, 200, 260)
seat(470, 585, 190, 240)
seat(680, 600, 180, 230)
seat(880, 610, 175, 220)
seat(150, 520, 310, 300)
# Seat cushion in front of the back where the tub stands.
a('<path d="M130 700 Q300 660 480 700 L500 768 L110 768 Z" fill="#5a100c"/>')
a('<path d="M130 700 Q300 660 480 700" stroke="#ffb45a" stroke-width="3" fill="none" opacity="0.5"/>')
# Warm key light on the tub.
a('<ellipse cx="310" cy="560" rx="260" ry="220" fill="url(#glow)" opacity="0.8"/>')
# Popcorn tub: tapered, red and white stripes.
tx, ty, top_w, bot_w, th = 310, 470, 220, 160, 230
a('<g>')
a(f'<polygon points="{tx - top_w/2},{ty} {tx + top_w/2},{ty} {tx + bot_w/2},{ty + th} {tx - bot_w/2},{ty + th}" fill="url(#tub)"/>')
for k in range(-2, 3):
    if k % 2 == 0:
        xt0 = tx + (k - 0.5) * top_w / 5
        xt1 = tx + (k + 0.5) * top_w / 5
        xb0 = tx + (k - 0.5) * bot_w / 5
        xb1 = tx + (k + 0.5) * bot_w / 5
        a(f'<polygon points="{xt0},{ty} {xt1},{ty} {xb1},{ty + th} {xb0},{ty + th}" fill="url(#stripe)" opacity="0.9"/>')
a(f'<ellipse cx="{tx}" cy="{ty + th}" rx="{bot_w/2}" ry="10" fill="#2a0605"/>')
a(f'<ellipse cx="{tx}" cy="{ty}" rx="{top_w/2}" ry="16" fill="#3a0a08"/>')
a(f'<polygon points="{tx - top_w/2},{ty} {tx - top_w/2 + 22},{ty} {tx - bot_w/2 + 16},{ty + th} {tx - bot_w/2},{ty + th}" fill="#000" opacity="0.35"/>')
a('</g>')
# Popcorn heaped above the rim.
for i in range(160):
    ang = random.uniform(math.pi, 2 * math.pi)
    rr = random.random() ** 0.7
    x = tx + math.cos(ang) * rr * (top_w / 2 + 4)
    y = ty + 4 + math.sin(ang) * rr * 70
    r = random.uniform(9, 15)
    a(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.1f}" fill="url(#corn)"/>')
    a(f'<circle cx="{x - r*0.3:.1f}" cy="{y - r*0.3:.1f}" r="{r*0.35:.1f}" fill="#fffbe8" opacity="0.55"/>')
for (x, y) in [(180, 690), (430, 700), (460, 680)]:
    a(f'<circle cx="{x}" cy="{y}" r="10" fill="url(#corn)"/>')
# Atmosphere and vignette.
a(f'<rect x="0" y="0" width="{W}" height="{H}" fill="#f6b923" opacity="0.04"/>')
a(f'<rect width="{W}" height="{H}" fill="url(#vign)"/>')
a('</svg>')
print('\n'.join(out))
