-- Heaps that carts hold, for timing full collections (bench/run_gc.sh, bench_console_gc).
-- heaps[kind](n) makes n items reachable from the table it returns; heap_items(kind, kib)
-- gives the n whose heap is kib KiB in the engine's nominal bytes, computed in whole
-- numbers so that every interpreter builds the same object graph for a size. Plain Lua
-- that also runs as a cart.
local cocreate = cocreate or coroutine.create
local coresume = coresume or coroutine.resume
local yield = yield or coroutine.yield

heaps = {}

-- entities: string-keyed fields, a nested table of flags, names shared between them
function heaps.records(n)
  local t = {}
  for i = 1, n do
    t[i] = {x = i % 128, y = i % 97, vx = 0, vy = 1, hp = 10, name = "enemy" .. (i % 50), kind = i % 5,
            flags = {alive = true, seen = false}}
  end
  return t
end

-- text: distinct short lines, every fourth a long one, and a table keyed by words
function heaps.strings(n)
  local lines, words = {}, {}
  for i = 1, n do
    if i % 4 == 0 then
      lines[i] = "a longer line of the dialogue, number " .. i .. ", that goes on past the short ones"
    else
      lines[i] = "line " .. i
    end
    if i % 2 == 0 then words["word" .. i] = i % 1000 end
  end
  return {lines, words}
end

-- objects as closures over their state: three methods sharing three upvalues
function heaps.closures(n)
  local t = {}
  for i = 1, n do
    local x, hp, state = i % 128, 10, "idle"
    t[i] = {
      update = function() x = x + 1 if x > 127 then x = 0 end end,
      hit = function(d) hp = hp - d if hp <= 0 then state = "dead" end end,
      get = function() return x, hp, state end,
    }
  end
  return t
end

-- entity scripts: coroutines suspended in their loop, each holding a table of its own
function heaps.coroutines(n)
  local t = {}
  for i = 1, n do
    local co = cocreate(function(a)
      local pos = {x = a, y = 0}
      while true do
        pos.y = pos.y + 1
        yield(pos)
      end
    end)
    coresume(co, i % 128)
    t[i] = co
  end
  return t
end

-- a game's heap: a tile map of numbers, entities with a method, their names, a script
-- for every eighth one
function heaps.cart(n)
  local map, ents = {}, {}
  for i = 1, n do
    if i % 4 == 1 then
      local row = {}
      for j = 1, 16 do row[j] = (i + j) % 64 end
      map[#map + 1] = row
    end
    local e = {x = i % 128, y = i % 120, hp = 3, name = "unit " .. i}
    e.draw = function() return e.x + e.y end
    if i % 8 == 0 then
      e.script = cocreate(function()
        while true do
          e.x = (e.x + 1) % 128
          yield()
        end
      end)
      coresume(e.script)
    end
    ents[i] = e
  end
  return {map, ents}
end

-- items per 64 KiB of the engine's heap, measured with znlua
local per64 = {records = 239, strings = 815, closures = 263, coroutines = 110, cart = 172}

function heap_items(kind, kib)
  return (kib / 64 - (kib / 64) % 1) * per64[kind]
end
