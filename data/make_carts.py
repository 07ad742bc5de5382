# Writes the carts of the data pod (boot, head, demo and preloaded carts)
# from the code and sounds below: python3 data/make_carts.py
import os
D=os.path.dirname(os.path.abspath(__file__))

def sfx_line(speed, notes, mode=0, ls=0, le=0):
    # notes: list of (pitch, wave, vol, fx); padded to 32
    s='%02x%02x%02x%02x'%(mode,speed,ls,le)
    notes=list(notes)+[(0,0,0,0)]*(32-len(notes))
    for p,w,v,f in notes[:32]:
        s+='%02x%x%x%x'%(p,w,v,f)
    return s

def gfx_rows(sprites):
    # sprites: dict index -> list of 8 strings of 8 hex digits ('.'=0)
    rows=[['0']*128 for _ in range(128)]
    for idx,pix in sprites.items():
        sx=(idx%16)*8; sy=(idx//16)*8
        for y,r in enumerate(pix):
            for x,c in enumerate(r):
                rows[sy+y][sx+x]='0' if c=='.' else c
    return [''.join(r) for r in rows]

def cart(code, sfx=(), music=(), sprites=None, label=None):
    out=['zento cartridge // https://zento.example/','version 14','__lua__']
    out+=code.strip('\n').split('\n')
    out.append('__gfx__')
    out+=gfx_rows(sprites or {})
    if label:
        out.append('__label__')
        out+=[''.join(r) for r in label]
    out.append('__gff__')
    out+=['0'*256]*2
    out.append('__map__')
    out+=['0'*256]*32
    out.append('__sfx__')
    out+=list(sfx)
    out.append('__music__')
    pats=list(music)+[(0,0x41,0x42,0x43,0x44)]*(64-len(music))
    out+=['%02x %02x%02x%02x%02x'%p for p in pats]
    return '\n'.join(out)+'\n\n'

BALL=['..7777..','.777777.','77777777','7777777f','777777ff','77777fff','.7777ff.','..7ff...']
STAR=['...a....','...a....','..aaa...','aaaaaaa.','.aaaaa..','..aaa...','.aa.aa..','aa...aa.']
CURSOR=['7.......','77......','777.....','7777....','77777...','777.....','7.7.....','...7....']

# ---- boot cart: sfx 0 is the boot chime ------------------------------------
boot=cart('-- boot\n', sfx=[sfx_line(6,[(24,1,5,0),(28,1,5,0),(31,1,5,0),(36,1,6,0),(36,1,4,5),(36,1,2,5)])])

# ---- head cart -------------------------------------------------------------
head_code = r'''
-- zento: the head cart
-- greets the player, shows a little of what the machine can do, installs
-- the demos and games and, once the demos are there, plays them
demos={"bounce","tones","paint"}
notice=""
notice_t=0
function say(s) notice=s notice_t=90 end
function _init()
 cartdata("zento_head")
 have_demos=dget(0)==1
 sel=1
 balls={}
 for i=1,5 do
  add(balls,{x=20+i*16,y=60+i*4,dx=(i%2)*2-1,dy=1-(i%3),c=7+i})
 end
 menuitem(1,"install demos",function()
  install_demos() dset(0,1) have_demos=true say("demos in /demos/")
 end)
 menuitem(2,"install games",function() install_games() say("games added: start with -kurio") end)
 music(0)
end
function play(name)
 -- the pause menu of the demo offers the way back
 if not load("demos/"..name..".zn","back to zento") then say("could not load "..name) end
end
function _update()
 for b in all(balls) do
  b.x=b.x+b.dx b.y=b.y+b.dy
  if b.x<26 or b.x>120 then b.dx=-b.dx sfx(4) end
  if b.y<48 or b.y>108 then b.dy=-b.dy end
 end
 if notice_t>0 then notice_t=notice_t-1 end
 if have_demos then
  if btnp(2) then sel=(sel+#demos-2)%#demos+1 sfx(4) end
  if btnp(3) then sel=sel%#demos+1 sfx(4) end
  if btnp(4) or btnp(5) then play(demos[sel]) end
 end
end
function _draw()
 cls(1)
 rectfill(0,0,127,9,12)
 print("welcome to zento",2,2,7)
 for i=0,15 do rectfill(i*8,11,i*8+7,17,i) end
 -- lines and circles
 local t=time()
 for i=0,7 do
  local a=t/4+i/8
  line(12,72,12+cos(a)*10,72+sin(a)*10,8+i%8)
 end
 circ(12,100,6+sin(t/2)*3,10)
 for b in all(balls) do
  circfill(b.x,b.y,3,b.c)
 end
 spr(1,112,24)
 for x=0,127 do pset(x,32+sin(x/64+t/2)*6,11) end
 if have_demos then
  print("up/down, o: play a demo",4,40,6)
  rectfill(60,56,121,94,0)
  rect(60,56,121,94,6)
  print("demos",66,60,12)
  for i=1,#demos do
   local y=62+i*8
   if i==sel then
    rectfill(62,y-1,119,y+5,2)
    spr(1,63,y-2)
   end
   print(demos[i],74,y,i==sel and 7 or 6)
  end
 else
  print("o/x: buttons  esc: menu",4,40,6)
 end
 rectfill(0,119,127,127,2)
 if notice_t>0 then print(notice,2,121,10)
 elseif have_demos then print("esc in a demo: back to zento",2,121,15)
 else print("esc: menu, demos and games",2,121,15) end
end
'''
head_sfx=[sfx_line(6,[(24,1,5,0),(28,1,5,0),(31,1,5,0),(36,1,6,0),(36,1,4,5),(36,1,2,5)])]
head_sfx.append(sfx_line(16,[(24,2,4,0),(0,0,0,0),(31,2,3,0),(0,0,0,0),(28,2,4,0),(0,0,0,0),(31,2,3,0),(0,0,0,0)]*4))
head_sfx.append(sfx_line(16,[(12,3,4,0),(12,3,2,5),(0,0,0,0),(0,0,0,0),(19,3,4,0),(19,3,2,5),(0,0,0,0),(0,0,0,0)]*4))
head_sfx.append(sfx_line(16,[(26,2,4,0),(0,0,0,0),(33,2,3,0),(0,0,0,0),(29,2,4,0),(0,0,0,0),(33,2,3,0),(0,0,0,0)]*4))
head_sfx.append(sfx_line(4,[(40,0,3,0),(44,0,2,5)]))
head_music=[(1,0x01,0x02,0x43,0x44),(2,0x03,0x02,0x43,0x44)]
head=cart(head_code, sfx=head_sfx, music=head_music, sprites={1:STAR})

# ---- demos -----------------------------------------------------------------
bounce=cart(r'''
-- bounce: a ball, gravity and a bounce sound
-- left/right push the ball, o jumps
function _init()
 x=64 y=20 dx=1 dy=0
end
function _update()
 if btn(0) then dx=dx-0.2 end
 if btn(1) then dx=dx+0.2 end
 if btnp(4) and y>=116 then dy=-5 end
 dy=dy+0.25
 x=x+dx y=y+dy
 if y>116 then y=116 dy=-dy*0.7 if dy<-0.5 then sfx(0) end end
 if x<4 or x>123 then dx=-dx x=mid(4,x,123) sfx(1) end
 dx=dx*0.99
end
function _draw()
 cls(1)
 rectfill(0,121,127,127,3)
 circfill(x,y,4,8)
 circ(x,y,4,7)
 print("bounce",2,2,7)
end
''', sfx=[sfx_line(3,[(30,1,5,0),(26,1,3,5)]), sfx_line(3,[(40,4,3,0)])])

tones=cart(r'''
-- tones: the eight waveforms of the synthesizer
-- up/down choose a waveform, o plays it
names={"triangle","tilted saw","saw","square","pulse","organ","noise","phaser"}
function _init() w=0 end
function _update()
 if btnp(2) then w=(w+7)%8 end
 if btnp(3) then w=(w+1)%8 end
 if btnp(4) then sfx(w) end
end
function _draw()
 cls(0)
 print("tones",2,2,7)
 for i=0,7 do
  local c=6
  if i==w then c=10 rectfill(0,14+i*8,127,20+i*8,2) end
  print(i..": "..names[i+1],8,15+i*8,c)
 end
 print("o: play",2,120,13)
end
''', sfx=[sfx_line(8,[(24+k,w,5,0) for k in (0,4,7,12)]) for w in range(8)])

paint=cart(r'''
-- paint: move the brush with the arrows
-- o paints, x changes colour
function _init()
 x=64 y=64 c=8
 cls(0)
end
function _update()
 if btn(0) then x=x-1 end
 if btn(1) then x=x+1 end
 if btn(2) then y=y-1 end
 if btn(3) then y=y+1 end
 x=mid(0,x,127) y=mid(10,y,127)
 if btnp(5) then c=(c+1)%16 sfx(0) end
 if btn(4) then circfill(x,y,1,c) end
end
function _draw()
 rectfill(0,0,127,8,5)
 print("paint",2,2,7)
 rectfill(100,2,106,6,c)
 pset(x,y,7)
end
''', sfx=[sfx_line(4,[(36,0,3,0)])])

# ---- preloaded games -------------------------------------------------------
def label_canvas(bg):
    return [[bg]*128 for _ in range(128)]
def lrect(c,x0,y0,x1,y1,v):
    for y in range(max(0,y0),min(127,y1)+1):
        for x in range(max(0,x0),min(127,x1)+1): c[y][x]=v
def lsprite(c,pix,x0,y0,scale):
    for y,r in enumerate(pix):
        for x,v in enumerate(r):
            if v!='.': lrect(c,x0+x*scale,y0+y*scale,x0+x*scale+scale-1,y0+y*scale+scale-1,v)

catcher_label=label_canvas('1')
for i in range(40):  # a fixed star field
    catcher_label[(i*37)%120+4][(i*53)%124+2]='6' if i%3 else '7'
for (x,y,s) in [(20,20,3),(70,36,4),(40,70,2),(96,60,3)]: lsprite(catcher_label,STAR,x,y,s)
lrect(catcher_label,44,112,84,117,'c')

snake_label=label_canvas('0')
for x in range(8,100,8): lrect(snake_label,x,64,x+6,70,'b')
for y in range(24,64,8): lrect(snake_label,96,y,102,y+6,'b')
lrect(snake_label,97,25,98,26,'0'); lrect(snake_label,100,25,101,26,'0')
lrect(snake_label,30,30,35,35,'8'); lrect(snake_label,60,100,65,105,'8')

catcher=cart(r'''
-- star catcher: catch the falling stars
-- by the zento makers
function _init()
 px=60 score=0 stars={} t0=0
end
function _update()
 if btn(0) then px=px-2 end
 if btn(1) then px=px+2 end
 px=mid(0,px,120)
 t0=t0+1
 if t0%20==0 then add(stars,{x=flr(rnd(120)),y=0}) end
 for s in all(stars) do
  s.y=s.y+1
  if s.y>110 and s.y<118 and s.x>px-6 and s.x<px+8 then
   del(stars,s) score=score+1 sfx(0)
  elseif s.y>128 then del(stars,s) end
 end
end
function _draw()
 cls(1)
 for s in all(stars) do spr(1,s.x,s.y) end
 rectfill(px,118,px+8,121,12)
 print("score "..score,2,2,7)
end
''', sfx=[sfx_line(4,[(36,0,4,0),(43,0,3,0)])], sprites={1:STAR}, label=catcher_label)

snake=cart(r'''
-- snake: eat, grow, do not bite yourself
-- by the zento makers
function _init()
 body={{x=8,y=8}} dx=1 dy=0 food={x=12,y=8} grow=0 dead=false tick=0
end
function _update()
 if dead then if btnp(4) then _init() end return end
 if btnp(0) and dx==0 then dx=-1 dy=0 end
 if btnp(1) and dx==0 then dx=1 dy=0 end
 if btnp(2) and dy==0 then dx=0 dy=-1 end
 if btnp(3) and dy==0 then dx=0 dy=1 end
 tick=tick+1
 if tick%4>0 then return end
 local h=body[1]
 local n={x=(h.x+dx)%16,y=(h.y+dy)%16}
 for b in all(body) do if b.x==n.x and b.y==n.y then dead=true sfx(1) return end end
 for i=#body+1,2,-1 do body[i]=body[i-1] end
 body[1]=n
 if n.x==food.x and n.y==food.y then
  grow=grow+2 sfx(0) food={x=flr(rnd(16)),y=flr(rnd(16))}
 end
 if grow>0 then grow=grow-1 else body[#body]=nil end
end
function _draw()
 cls(0)
 rectfill(food.x*8+2,food.y*8+2,food.x*8+5,food.y*8+5,8)
 for b in all(body) do rectfill(b.x*8,b.y*8,b.x*8+6,b.y*8+6,11) end
 if dead then print("bitten! o to retry",24,60,7) end
end
''', sfx=[sfx_line(3,[(30,1,4,0),(37,1,3,0)]), sfx_line(8,[(20,2,5,0),(16,2,4,0),(12,2,3,5)])], label=snake_label)

fav = ''
fav += '# games installed by install_games\n'
for lid,author,fname,title in [('31001','zento makers','star_catcher','star catcher'),('31002','zento makers','snake','snake')]:
    fav += '|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n'%(lid,lid,2,author,fname,title)

def w(path,text):
    open(os.path.join(D,path),'w').write(text)
w('boot.zn',boot)
w('carts/head.zn',head)
w('demos/bounce.zn',bounce); w('demos/tones.zn',tones); w('demos/paint.zn',paint)
w('preload/star_catcher.zn',catcher); w('preload/snake.zn',snake); w('preload/favourites.txt',fav)
w('demos/manifest.txt','# demo carts for install_demos: item i is installed under name i of the\n# console\'s demo list\n0 text bounce.zn\n1 text tones.zn\n2 text paint.zn\n')
w('preload/manifest.txt','# preloaded published carts for install_games: item 0 the favourites block,\n# item i the cached download (a PNG cart) of id i of the console\'s id list\n0 text favourites.txt\n1 pngcart star_catcher.zn ../gfx/template.txt ../gfx/palette.txt ../font\n2 pngcart snake.zn ../gfx/template.txt ../gfx/palette.txt ../font\n')
