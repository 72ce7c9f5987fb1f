# Series card: a cloaked rider on a horse on a cliff at the left, a castle below on the right,
# a stormy sky lit by lightning and a warm glow on the horizon.
import math, random
W, H = 1152, 768
random.seed(5)
out = []
a = out.append
a(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">')
a('''<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
 <stop offset="0" stop-color="#08080c"/><stop offset="0.45" stop-color="#1c1612"/><stop offset="0.72" stop-color="#5a3a14"/><stop offset="1" stop-color="#1a1008"/>
</linearGradient>
<radialGradient id="sun" cx="0.5" cy="0.5" r="0.5">
 <stop offset="0" stop-color="#ffd27a" stop-opacity="0.8"/><stop offset="0.4" stop-color="#f6b923" stop-opacity="0.3"/><stop offset="1" stop-color="#f6b923" stop-opacity="0"/>
</radialGradient>
<radialGradient id="flash" cx="0.5" cy="0.5" r="0.5">
 <stop offset="0" stop-color="#fff4d6" stop-opacity="0.6"/><stop offset="1" stop-color="#fff4d6" stop-opacity="0"/>
</radialGradient>
<linearGradient id="cliff" x1="0" y1="0" x2="1" y2="1">
 <stop offset="0" stop-color="#2a2018"/><stop offset="0.4" stop-color="#120d0a"/><stop offset="1" stop-color="#050404"/>
</linearGradient>
<linearGradient id="hills" x1="0" y1="0" x2="0" y2="1">
 <stop offset="0" stop-color="#1d150e"/><stop offset="1" stop-color="#0a0806"/>
</linearGradient>
<radialGradient id="vign" cx="0.45" cy="0.5" r="0.8">
 <stop offset="0.55" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.7"/>
</radialGradient>
<filter id="clouds" x="0" y="0" width="100%" height="100%">
 <feTurbulence type="fractalNoise" baseFrequency="0.004 0.009" numOctaves="5" seed="9"/>
 <feColorMatrix type="matrix" values="0 0 0 0 0.16  0 0 0 0 0.13  0 0 0 0 0.11  1.6 0 0 0 -0.55"/>
</filter>
<filter id="cloudslit" x="0" y="0" width="100%" height="100%">
 <feTurbulence type="fractalNoise" baseFrequency="0.006 0.012" numOctaves="4" seed="21"/>
 <feColorMatrix type="matrix" values="0 0 0 0 0.85  0 0 0 0 0.6  0 0 0 0 0.25  1.8 0 0 0 -0.85"/>
</filter>
<filter id="glow" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="6"/></filter>
<filter id="glow2" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="18"/></filter>
<filter id="blur2"><feGaussianBlur stdDeviation="2"/></filter>
</defs>''')
a(f'<rect width="{W}" height="{H}" fill="url(#sky)"/>')
a('<ellipse cx="800" cy="520" rx="520" ry="170" fill="url(#sun)"/>')
a('<ellipse cx="700" cy="170" rx="300" ry="200" fill="url(#flash)"/>')
a(f'<rect width="{W}" height="560" filter="url(#cloudslit)" opacity="0.55"/>')
a(f'<rect width="{W}" height="520" filter="url(#clouds)"/>')
# Lightning: a jagged main bolt with branches, drawn as a glow and a bright core.
def bolt(x, y, steps, dx, dy, spread):
    pts = [(x, y)]
    for _ in range(steps):
        x += dx + random.uniform(-spread, spread)
        y += dy + random.uniform(-dy * 0.2, dy * 0.3)
        pts.append((x, y))
    return pts
main = bolt(760, 0, 14, -4, 30, 22)
branches = [bolt(*main[4], 6, 14, 22, 12), bolt(*main[8], 5, -16, 20, 10)]
for pts, w in [(main, 4), (branches[0], 2.2), (branches[1], 2)]:
    d = 'M' + ' L'.join(f'{x:.1f} {y:.1f}' for x, y in pts)
    a(f'<path d="{d}" stroke="#ffe6a8" stroke-width="{w*6}" fill="none" opacity="0.35" filter="url(#glow2)"/>')
    a(f'<path d="{d}" stroke="#fff2cc" stroke-width="{w*2.5}" fill="none" opacity="0.7" filter="url(#glow)"/>')
    a(f'<path d="{d}" stroke="#ffffff" stroke-width="{w}" fill="none" stroke-linejoin="bevel"/>')
# Distant hills and the castle on the right.
a('<path d="M0 540 Q200 500 420 530 T820 520 T1152 500 L1152 768 L0 768 Z" fill="url(#hills)"/>')
cx0, base = 780, 540
c = []
c.append(f'M{cx0-20} {base}')
def tower(x, w, h, roof):
    s = f'<rect x="{x}" y="{base - h}" width="{w}" height="{h}" fill="#0b0807"/>'
    if roof:
        s += f'<polygon points="{x-6},{base-h} {x+w/2},{base-h-roof} {x+w+6},{base-h}" fill="#0b0807"/>'
    else:
        for k in range(0, int(w), 10):
            s += f'<rect x="{x+k}" y="{base-h-8}" width="6" height="8" fill="#0b0807"/>'
    return s
a('<g>')
a(f'<rect x="{cx0}" y="{base-90}" width="260" height="90" fill="#0b0807"/>')
for k in range(0, 260, 14):
    a(f'<rect x="{cx0+k}" y="{base-100}" width="9" height="10" fill="#0b0807"/>')
a(tower(cx0 - 20, 44, 150, 60))
a(tower(cx0 + 70, 36, 190, 70))
a(tower(cx0 + 130, 54, 230, 0))
a(tower(cx0 + 200, 34, 170, 64))
a(tower(cx0 + 250, 40, 130, 50))
a('</g>')
for (x, y) in [(cx0+150, base-190), (cx0+160, base-150), (cx0+84, base-140), (cx0+30, base-60), (cx0+210, base-120), (cx0+100, base-50), (cx0+262, base-90)]:
    a(f'<rect x="{x}" y="{y}" width="6" height="10" fill="#ffc85a"/>')
    a(f'<rect x="{x-6}" y="{y-6}" width="18" height="22" fill="#f6b923" opacity="0.35" filter="url(#blur2)"/>')
# Rain streaks.
for i in range(240):
    x = random.uniform(0, W)
    y = random.uniform(0, H)
    l = random.uniform(14, 30)
    a(f'<line x1="{x:.1f}" y1="{y:.1f}" x2="{x - l*0.25:.1f}" y2="{y + l:.1f}" stroke="#d8c6a0" stroke-width="1" opacity="{random.uniform(0.06, 0.18):.2f}"/>')
# The cliff on the left, its edge rim-lit.
cliff = 'M0 380 L120 372 L260 392 L360 400 L430 430 L470 470 L500 540 L540 620 L600 768 L0 768 Z'
a(f'<path d="{cliff}" fill="url(#cliff)"/>')
a('<path d="M0 380 L120 372 L260 392 L360 400 L430 430 L470 470 L500 540" stroke="#f6b923" stroke-width="3" fill="none" opacity="0.55" filter="url(#blur2)"/>')
for i in range(30):
    x = random.uniform(20, 460)
    y = random.uniform(420, 760)
    a(f'<path d="M{x:.0f} {y:.0f} l{random.uniform(20,60):.0f} {random.uniform(-8,8):.0f}" stroke="#3a2c1e" stroke-width="2" opacity="0.6"/>')
# Horse and cloaked rider, a silhouette facing right, standing on the cliff top at x≈250, y≈392.
HORSE = ('M40 112 C44 100 70 94 100 96 C130 98 155 100 172 96 C188 84 204 60 220 40 L218 24 L228 34 L232 30 '
         'C240 44 256 66 268 84 C272 92 266 100 256 98 C248 96 242 92 236 86 C226 98 216 116 210 136 '
         'C206 146 204 150 206 160 L211 200 L202 200 L196 162 L190 200 L182 200 L184 156 '
         'C160 160 120 160 96 156 L93 200 L85 200 L80 164 C72 172 68 180 71 200 L62 200 '
         'C56 178 50 160 46 146 C40 134 38 122 40 112 Z')
TAIL = 'M42 110 C26 118 18 142 20 176 C26 160 34 146 48 134 Z'
MANE = 'M214 46 C206 60 192 80 178 94 L184 96 C198 84 210 66 220 50 Z'
RIDER = ('M136 100 C134 80 138 58 146 44 C150 36 160 34 166 40 C170 48 168 62 166 78 C172 92 170 104 164 110 '
         'L166 140 L158 142 L152 108 Z')
HEAD = 'M150 30 C148 18 156 10 166 12 C174 14 176 26 170 34 C164 40 154 38 150 30 Z'
HOOD_CLOAK = ('M170 18 C160 8 146 14 140 30 C130 52 112 72 86 84 C66 92 46 92 26 86 C44 102 72 108 98 104 '
              'C114 102 126 98 136 100 C134 80 138 58 146 44 Z')
ARM = 'M160 52 C176 60 196 64 224 62 L224 67 C196 70 176 68 158 60 Z'
g = ('<g transform="translate(110 136) scale(1.3)" fill="#060505">'
     f'<path d="{TAIL}"/><path d="{HORSE}"/><path d="{MANE}"/><path d="{HOOD_CLOAK}"/><path d="{RIDER}"/>'
     f'<path d="{HEAD}"/><path d="{ARM}"/></g>')
a(g)
# A thin warm rim on the horse's back, the rider and the cloak from the horizon glow.
a('<g transform="translate(110 136) scale(1.3)" fill="none" stroke="#f6b923" stroke-width="2" opacity="0.45" filter="url(#blur2)">'
  '<path d="M40 112 C44 100 70 94 100 96 C130 98 155 100 172 96 C188 84 204 60 220 40"/>'
  '<path d="M150 30 C148 18 156 10 166 12"/>'
  '<path d="M140 30 C130 52 112 72 86 84 C66 92 46 92 26 86"/></g>')
a(f'<rect width="{W}" height="{H}" fill="url(#vign)"/>')
a('</svg>')
print('\n'.join(out))
