-- standard libraries
-- Builds one heap of heaps.lua and makes full collections of it. The runner sets
-- heaps_file, heap (a kind of heaps.lua), kib (a multiple of 64) and collections.
dofile(heaps_file)
local n = heap_items(heap, kib)
local root = heaps[heap](n)
collectgarbage()
for _ = 1, collections do collectgarbage() end
-- the engine gives the count in KiB as a raw whole number (a 16.16 number of KiB / 65536)
local k = collectgarbage("count")
if k < 1 then k = k * 16384 * 4 end
print(heap, n, #root, math.floor(k))
