# Writes the system-graphics grids of the shell and the browser: key
# pictures, browser icons, the list download animation, the devkit-mouse
# panel, the logo and the PNG cart template. python3 data/gfx/make_gfx.py
import math, os
D = os.path.dirname(os.path.abspath(__file__))

def canvas(w, h): return [['.'] * w for _ in range(h)]
def put(c, x, y, v):
    if 0 <= y < len(c) and 0 <= x < len(c[0]): c[y][x] = v
def rect(c, x0, y0, x1, y1, v):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1): put(c, x, y, v)
def frame(c, x0, y0, x1, y1, v):
    for x in range(x0, x1 + 1): put(c, x, y0, v); put(c, x, y1, v)
    for y in range(y0, y1 + 1): put(c, x0, y, v); put(c, x1, y, v)
def save(name, c):
    os.makedirs(os.path.dirname(os.path.join(D, name)), exist_ok=True)
    open(os.path.join(D, name), 'w').write('\n'.join(''.join(r) for r in c) + '\n')

# A key cap 24x20 with a symbol drawn by f.
def keycap(symbol, lit='7'):
    c = canvas(24, 20)
    rect(c, 1, 0, 22, 17, '6'); rect(c, 0, 1, 23, 16, '6')
    rect(c, 1, 18, 22, 19, '5'); rect(c, 0, 17, 23, 18, '5')
    rect(c, 2, 2, 21, 15, lit if lit != '7' else '6')
    rect(c, 3, 1, 20, 14, '7')
    symbol(c)
    return c

# A solid triangle pointing along (dx, dy): its tip one pixel wide, its
# base nine.
def arrow(dx, dy):
    def f(c):
        cx, cy = 11, 7
        for i in range(5):
            for j in range(-i, i + 1):
                x = cx - dx * (i - 2) + (j if dy else 0)
                y = cy - dy * (i - 2) + (j if dx else 0)
                put(c, x, y, '1')
    return f

def letter(rows):
    def f(c):
        for y, r in enumerate(rows):
            for x, v in enumerate(r):
                if v != '.': put(c, 8 + x, 4 + y, '1')
    return f

O = ['.111.', '1...1', '1...1', '1...1', '1...1', '.111.']
X = ['1...1', '.1.1.', '..1..', '..1..', '.1.1.', '1...1']
P = ['1111.', '1...1', '1111.', '1....', '1....', '1....']
done = canvas(24, 20)
rect(done, 0, 0, 23, 19, '3'); frame(done, 0, 0, 23, 19, 'b')
for i, (x, y) in enumerate([(6, 10), (7, 11), (8, 12), (9, 13), (10, 12), (11, 11), (12, 10), (13, 9), (14, 8), (15, 7), (16, 6), (17, 5)]):
    put(done, x, y, '7'); put(done, x, y + 1, '7')
save('keys/k168.txt', done)
for n, f in enumerate([arrow(-1, 0), arrow(1, 0), arrow(0, -1), arrow(0, 1), letter(O), letter(X)]):
    save('keys/k%d.txt' % (169 + n), keycap(f))
save('keys/k175.txt', keycap(letter(P)))

# Browser icons, 8x8: 176 server cart, 177 text cart, 178 header/footer,
# 179 spare, 180 PNG cart, 181 folder, 182/183 arrows, 184 spare, 185 "..",
# 186 spare, 187 + i the eight lists.
def icon(rows): return [list(r) for r in rows]
icons = {
    176: ['.cccccc.', 'c777777c', 'c7cccc7c', 'c7cccc7c', 'c777777c', 'cccccccc', 'c6c66c6c', '.cccccc.'],
    177: ['.666666.', '67777776', '67555576', '67777776', '67555576', '67777776', '66666666', '........'],
    178: ['........', '........', '.dddddd.', 'dddddddd', '.dddddd.', '........', '........', '........'],
    179: ['........'] * 8,
    180: ['.eeeeee.', 'e777777e', 'e7eeee7e', 'e7eeee7e', 'e777777e', 'eeeeeeee', 'e6e66e6e', '.eeeeee.'],
    181: ['........', 'aaa.....', 'aaaaaaaa', 'a9999999', 'a9999999', 'a9999999', 'a9999999', 'aaaaaaaa'],
    182: ['...7....', '..77....', '.777....', '7777....', '.777....', '..77....', '...7....', '........'],
    183: ['....7...', '....77..', '....777.', '....7777', '....777.', '....77..', '....7...', '........'],
    184: ['........'] * 8,
    185: ['........', '...6....', '..666...', '.66666..', '...6....', '...6666.', '........', '........'],
    186: ['........'] * 8,
}
lists = [
    ['.7777...', '7....7..', '7....7..', '7....7..', '.7777...', '.....7..', '......7.', '.......7'],  # search
    ['..e..e..', '.eeeeee.', 'eeeeeeee', 'eeeeeeee', '.eeeeee.', '..eeee..', '...ee...', '........'],  # favourites
    ['...a....', '...a....', '..aaa...', 'aaaaaaa.', '.aaaaa..', '..aaa...', '.aa.aa..', 'aa...aa.'],  # featured
    ['.bbbbbb.', 'b......b', 'b.b..b.b', 'b......b', 'b.bbbb.b', 'b......b', '.bbbbbb.', '........'],
    ['cccccccc', 'c......c', 'c.cccc.c', 'c.c..c.c', 'c.cccc.c', 'c......c', 'cccccccc', '........'],
    ['...88...', '..8888..', '.888888.', '88888888', '...88...', '...88...', '...88...', '........'],
    ['.999999.', '9......9', '9.9..9.9', '9......9', '9.9999.9', '9......9', '.999999.', '........'],
    ['..dddd..', '.d....d.', 'd..dd..d', 'd.d..d.d', 'd..dd..d', '.d....d.', '..dddd..', '........'],
]
for i, r in enumerate(lists): icons[187 + i] = r
for n, r in icons.items(): save('icons/i%d.txt' % n, icon(r))

# List download animation, 8x8, eight frames: a dot running round a ring.
for f in range(8):
    c = canvas(8, 8)
    for k in range(8):
        a = 2 * math.pi * k / 8
        x, y = int(round(3.5 + 3 * math.cos(a))), int(round(3.5 + 3 * math.sin(a)))
        put(c, x, y, '7' if k == f else ('6' if (f - k) % 8 == 1 else '5'))
    save('anim/a%d.txt' % (204 + f), c)

# Devkit-mouse panel, 15x15: a pointer over a mouse.
m = canvas(15, 15)
rect(m, 4, 5, 12, 14, '7'); frame(m, 4, 5, 12, 14, '5'); rect(m, 8, 5, 8, 8, '5'); rect(m, 5, 6, 7, 8, '8')
for y in range(7):
    for x in range(y + 1):
        put(m, x, y, '1' if x in (0, y) else '7')
save('mouse.txt', m)

# Logo, 40x10.
logo = canvas(40, 10)
font = {
    'z': ['11111', '...1.', '..1..', '.1...', '11111'],
    'e': ['11111', '1....', '1111.', '1....', '11111'],
    'n': ['1...1', '11..1', '1.1.1', '1..11', '1...1'],
    't': ['11111', '..1..', '..1..', '..1..', '..1..'],
    'o': ['.111.', '1...1', '1...1', '1...1', '.111.'],
}
for shadow in (1, 0):  # a navy shadow first, the letters over it
    for i, (ch, col) in enumerate(zip('zento', '89abc')):
        for y, r in enumerate(font[ch]):
            for x, v in enumerate(r):
                if v == '1':
                    put(logo, 2 + i * 7 + x + shadow, 2 + y + shadow, '1' if shadow else col)
save('logo.txt', logo)

# PNG cart template, 160x205 (32-bit through the palette): a cart body with
# the label window at (16, 24) and a panel for the title lines below it.
t = canvas(160, 205)
rect(t, 4, 0, 155, 204, '5'); rect(t, 0, 4, 159, 200, '5')
for (x, y) in [(1, 1), (2, 1), (1, 2), (158, 1), (157, 1), (158, 2), (1, 203), (2, 203), (1, 202), (158, 203), (157, 203), (158, 202)]:
    put(t, x, y, '5')
rect(t, 8, 6, 151, 18, '1'); rect(t, 12, 20, 147, 155, '6'); rect(t, 16, 24, 143, 151, '0')
rect(t, 12, 162, 147, 196, '6'); rect(t, 14, 164, 145, 194, '1')  # the panel of the title lines
for y in range(199, 204, 2): rect(t, 30, y, 129, y, '6')
rect(t, 60, 0, 99, 3, '.')
save('template.txt', t)
