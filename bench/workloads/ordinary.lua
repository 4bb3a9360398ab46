-- Ordinary code: a text of n words made up by a seeded random generator, its words counted
-- in a dict, and a simulation of walkers on a grid eating the food that lies about, for
-- n / 40 ticks. The same program as ordinary.kolv and ordinary.py, line for line where the
-- languages allow.

-- The random generator, an object holding its state: x becomes (75x + 74) mod 65537.
local function make_random(start)
    local generator = {seed = start}
    function generator:next(bound)
        self.seed = (self.seed * 75 + 74) % 65537
        return self.seed % bound
    end
    return generator
end

local VOCABULARY = {"the", "a", "river", "stone", "light", "morning", "quiet", "runs", "under",
    "bridge", "old", "city", "wind", "carries", "songs", "of", "green", "hills", "and", "over",
    "small", "boats", "drift", "toward", "evening", "while", "children", "count", "silver",
    "fish", "in", "shallow", "water", "every", "lantern", "glows", "near", "harbour", "walls",
    "bakers", "sell", "warm", "bread", "to", "tired", "sailors", "who", "dream"}
local SYLLABLES = {"ka", "lo", "mi", "ren", "sa", "tor", "vel", "du", "ne", "po", "ri", "shi",
    "an", "el", "or", "u"}
local ENDINGS = {".", ".", ".", "!", "?"}

-- Mostly a word of the vocabulary, now and then one made up of two or three syllables.
local function pick_word(rng)
    local kind = rng:next(4)
    local chosen = ""
    if kind == 0 then
        local syllables = rng:next(2) + 2
        local joined = 0
        while joined < syllables do
            chosen = chosen .. SYLLABLES[rng:next(16) + 1]
            joined = joined + 1
        end
    else
        chosen = VOCABULARY[rng:next(#VOCABULARY) + 1]
    end
    return chosen
end

local function capital(word)
    return word:sub(1, 1):upper() .. word:sub(2)
end

local function sentence(rng, wanted)
    local built = capital(pick_word(rng))
    local placed = 1
    while placed < wanted do
        if rng:next(6) == 0 then
            built = built .. ","
        end
        built = built .. " " .. pick_word(rng)
        placed = placed + 1
    end
    return built .. ENDINGS[rng:next(5) + 1]
end

-- Sentences of 4 to 12 words until the text holds total words, joined by blanks.
local function make_text(rng, total)
    local sentences = {}
    local made = 0
    while made < total do
        local size = rng:next(9) + 4
        if made + size > total then
            size = total - made
        end
        sentences[#sentences + 1] = sentence(rng, size)
        made = made + size
    end
    return table.concat(sentences, " "), #sentences
end

local function count_words(text)
    local plain = text:lower()
    for _, mark in ipairs({",", "%.", "!", "%?"}) do
        plain = plain:gsub(mark, " ")
    end
    local words = {}
    for word in plain:gmatch("%S+") do
        words[#words + 1] = word
    end
    local counts = {}
    for _, word in ipairs(words) do
        local seen = 1
        if counts[word] ~= nil then
            seen = counts[word] + 1
        end
        counts[word] = seen
    end
    return words, counts
end

local function keys_of(dict)
    local keys = {}
    for key in pairs(dict) do
        keys[#keys + 1] = key
    end
    return keys
end

local function padded(number, width)
    local full = "000000000" .. tostring(number)
    return full:sub(-width)
end

-- The most frequent words first, equals in alphabetical order.
local function top_words(counts, many)
    local ranked = {}
    for _, word in ipairs(keys_of(counts)) do
        ranked[#ranked + 1] = padded(999999 - counts[word], 6) .. " " .. word
    end
    table.sort(ranked)
    local shown = {}
    for i = 1, math.min(many, #ranked) do
        local word = ranked[i]:match(" (%S+)")
        shown[#shown + 1] = word .. " " .. tostring(counts[word])
    end
    return table.concat(shown, ", ")
end

-- The letters of the text, the longest word and how many words start with each letter.
local function describe(counts)
    local alphabetical = keys_of(counts)
    table.sort(alphabetical)
    local letters = 0
    local longest = ""
    local initials = {}
    for _, word in ipairs(alphabetical) do
        local occurs = counts[word]
        local length = #word
        letters = length * occurs + letters
        if length > #longest then
            longest = word
        end
        local initial = word:sub(1, 1)
        local before = 0
        if initials[initial] ~= nil then
            before = initials[initial]
        end
        initials[initial] = before + occurs
    end
    local listed = {}
    local sorted = keys_of(initials)
    table.sort(sorted)
    for _, letter in ipairs(sorted) do
        listed[#listed + 1] = letter .. " " .. tostring(initials[letter])
    end
    return letters, longest, table.concat(listed, " ")
end

local WIDTH = 40
local HEIGHT = 25
local DX = {1, 0, -1, 0}
local DY = {0, 1, 0, -1}

local function cell_key(cx, cy)
    return tostring(cx) .. "," .. tostring(cy)
end

local function drop_food(rng, food, units)
    local fx = rng:next(WIDTH)
    local fy = rng:next(HEIGHT)
    local spot = cell_key(fx, fy)
    local had = 0
    if food[spot] ~= nil then
        had = food[spot]
    end
    food[spot] = had + units
end

-- A walker moves one cell a tick in a random direction (the grid wraps around) and eats a
-- unit of the food it finds there; without food it tires, and with no energy left it rests.
local function make_walker(number, start_x, start_y)
    local walker = {id = number, x = start_x, y = start_y, energy = 20, eaten = 0, rests = 0}
    function walker:step(rng, food)
        local way = rng:next(4) + 1
        self.x = (self.x + DX[way] + WIDTH) % WIDTH
        self.y = (self.y + DY[way] + HEIGHT) % HEIGHT
        local place = cell_key(self.x, self.y)
        local found = food[place] ~= nil
        if found then
            local left = food[place] - 1
            if left == 0 then
                food[place] = nil
            end
            if left > 0 then
                food[place] = left
            end
            self.energy = self.energy + 5
            self.eaten = self.eaten + 1
        end
        if not found then
            self.energy = self.energy - 1
            if self.energy == 0 then
                self.energy = 10
                self.rests = self.rests + 1
            end
        end
    end
    return walker
end

-- Thirty walkers and 200 heaps of food, then ticks ticks: every walker steps, and every
-- fifth tick more food falls.
local function simulate(rng, ticks)
    local food = {}
    local heaps = 0
    while heaps < 200 do
        drop_food(rng, food, 3)
        heaps = heaps + 1
    end
    local walkers = {}
    while #walkers < 30 do
        local wx = rng:next(WIDTH)
        local wy = rng:next(HEIGHT)
        walkers[#walkers + 1] = make_walker(#walkers, wx, wy)
    end
    local tick = 0
    while tick < ticks do
        for _, walker in ipairs(walkers) do
            walker:step(rng, food)
        end
        if tick % 5 == 0 then
            drop_food(rng, food, 2)
        end
        tick = tick + 1
    end
    local eaten = 0
    local rests = 0
    local places = 0
    for _, walker in ipairs(walkers) do
        eaten = eaten + walker.eaten
        rests = rests + walker.rests
        places = (places * 31 + walker.x * HEIGHT + walker.y + walker.id) % 1000003
    end
    local cells = 0
    local units = 0
    for _, amount in pairs(food) do
        cells = cells + 1
        units = units + amount
    end
    return eaten, rests, cells, units, places
end

local function gcd(a, b)
    if b ~= 0 then
        return gcd(b, a % b)
    end
    return a
end

local function report(labels, numbers)
    local pieces = {}
    for at = 1, #labels do
        pieces[#pieces + 1] = labels[at] .. " " .. tostring(numbers[at])
    end
    print(table.concat(pieces, ", "))
end

local rng = make_random(2024)
local text, sentence_count = make_text(rng, {{N}})
local words, frequencies = count_words(text)
local top = top_words(frequencies, 5)
local letters, longest, starts = describe(frequencies)
local eaten, rests, food_cells, food_units, places = simulate(rng, {{N}} // 40)
local total_words = #words
local different = #keys_of(frequencies)
report({"words", "distinct", "sentences", "letters"},
    {total_words, different, sentence_count, letters})
print("longest: " .. longest)
print("top: " .. top)
print("initials: " .. starts)
report({"eaten", "rests", "food cells", "food units"}, {eaten, rests, food_cells, food_units})
local common = gcd(letters, eaten)
report({"gcd of letters and eaten"}, {common})
local checksum = 0
for _, number in ipairs({total_words, different, sentence_count, letters, eaten, rests,
        food_cells, food_units, places, common}) do
    checksum = (checksum * 31 + number) % 1000003
end
report({"checksum"}, {checksum})
