# Ordinary code: a text of n words made up by a seeded random generator, its words counted
# in a dict, and a simulation of walkers on a grid eating the food that lies about, for
# n / 40 ticks. The same program as ordinary.kolv and ordinary.lua, line for line where the
# languages allow.


class Random:
    """The random generator: x becomes (75x + 74) mod 65537."""

    def __init__(self, start):
        self.seed = start

    def next(self, bound):
        self.seed = (self.seed * 75 + 74) % 65537
        return self.seed % bound


VOCABULARY = ["the", "a", "river", "stone", "light", "morning", "quiet", "runs", "under",
              "bridge", "old", "city", "wind", "carries", "songs", "of", "green", "hills", "and",
              "over", "small", "boats", "drift", "toward", "evening", "while", "children",
              "count", "silver", "fish", "in", "shallow", "water", "every", "lantern", "glows",
              "near", "harbour", "walls", "bakers", "sell", "warm", "bread", "to", "tired",
              "sailors", "who", "dream"]
SYLLABLES = ["ka", "lo", "mi", "ren", "sa", "tor", "vel", "du", "ne", "po", "ri", "shi", "an",
             "el", "or", "u"]
ENDINGS = [".", ".", ".", "!", "?"]


def pick_word(rng):
    """Mostly a word of the vocabulary, now and then one made up of two or three syllables."""
    kind = rng.next(4)
    chosen = ""
    if kind == 0:
        syllables = rng.next(2) + 2
        joined = 0
        while joined < syllables:
            chosen = chosen + SYLLABLES[rng.next(16)]
            joined = joined + 1
    else:
        chosen = VOCABULARY[rng.next(len(VOCABULARY))]
    return chosen


def capital(word):
    return word[0:1].upper() + word[1:]


def sentence(rng, wanted):
    built = capital(pick_word(rng))
    placed = 1
    while placed < wanted:
        if rng.next(6) == 0:
            built = built + ","
        built = built + " " + pick_word(rng)
        placed = placed + 1
    return built + ENDINGS[rng.next(5)]


def make_text(rng, total):
    """Sentences of 4 to 12 words until the text holds total words, joined by blanks."""
    sentences = []
    made = 0
    while made < total:
        size = rng.next(9) + 4
        if made + size > total:
            size = total - made
        sentences.append(sentence(rng, size))
        made = made + size
    return " ".join(sentences), len(sentences)


def count_words(text):
    plain = text.lower()
    for mark in [",", ".", "!", "?"]:
        plain = plain.replace(mark, " ")
    words = plain.split()
    counts = {}
    for word in words:
        seen = 1
        if word in counts:
            seen = counts[word] + 1
        counts[word] = seen
    return words, counts


def padded(number, width):
    full = "000000000" + str(number)
    return full[-width:]


def top_words(counts, many):
    """The most frequent words first, equals in alphabetical order."""
    ranked = []
    for word in list(counts.keys()):
        ranked.append(padded(999999 - counts[word], 6) + " " + word)
    ranked.sort()
    shown = []
    for entry in ranked[0:many]:
        word = entry.split(" ")[1]
        shown.append(word + " " + str(counts[word]))
    return ", ".join(shown)


def describe(counts):
    """The letters of the text, the longest word and how many words start with each letter."""
    alphabetical = list(counts.keys())
    alphabetical.sort()
    letters = 0
    longest = ""
    initials = {}
    for word in alphabetical:
        occurs = counts[word]
        length = len(word)
        letters = length * occurs + letters
        if length > len(longest):
            longest = word
        initial = word[0]
        before = 0
        if initial in initials:
            before = initials[initial]
        initials[initial] = before + occurs
    listed = []
    for letter in sorted(initials.keys()):
        listed.append(letter + " " + str(initials[letter]))
    return letters, longest, " ".join(listed)


WIDTH = 40
HEIGHT = 25
DX = [1, 0, -1, 0]
DY = [0, 1, 0, -1]


def cell_key(cx, cy):
    return str(cx) + "," + str(cy)


def drop_food(rng, food, units):
    spot = cell_key(rng.next(WIDTH), rng.next(HEIGHT))
    had = 0
    if spot in food:
        had = food[spot]
    food[spot] = had + units


class Walker:
    """Moves one cell a tick in a random direction (the grid wraps around) and eats a unit of
    the food it finds there; without food it tires, and with no energy left it rests."""

    def __init__(self, number, start_x, start_y):
        self.id = number
        self.x = start_x
        self.y = start_y
        self.energy = 20
        self.eaten = 0
        self.rests = 0

    def step(self, rng, food):
        way = rng.next(4)
        self.x = (self.x + DX[way] + WIDTH) % WIDTH
        self.y = (self.y + DY[way] + HEIGHT) % HEIGHT
        place = cell_key(self.x, self.y)
        found = place in food
        if found:
            left = food[place] - 1
            if left == 0:
                del food[place]
            if left > 0:
                food[place] = left
            self.energy = self.energy + 5
            self.eaten = self.eaten + 1
        if not found:
            self.energy = self.energy - 1
            if self.energy == 0:
                self.energy = 10
                self.rests = self.rests + 1


def simulate(rng, ticks):
    """Thirty walkers and 200 heaps of food, then ticks ticks: every walker steps, and every
    fifth tick more food falls."""
    food = {}
    heaps = 0
    while heaps < 200:
        drop_food(rng, food, 3)
        heaps = heaps + 1
    walkers = []
    while len(walkers) < 30:
        wx = rng.next(WIDTH)
        wy = rng.next(HEIGHT)
        walkers.append(Walker(len(walkers), wx, wy))
    tick = 0
    while tick < ticks:
        for walker in walkers:
            walker.step(rng, food)
        if tick % 5 == 0:
            drop_food(rng, food, 2)
        tick = tick + 1
    eaten = 0
    rests = 0
    places = 0
    for walker in walkers:
        eaten = eaten + walker.eaten
        rests = rests + walker.rests
        places = (places * 31 + walker.x * HEIGHT + walker.y + walker.id) % 1000003
    units = 0
    for amount in food.values():
        units = units + amount
    return eaten, rests, len(food), units, places


def gcd(a, b):
    if b:
        return gcd(b, a % b)
    return a


def report(labels, numbers):
    pieces = []
    for at in range(len(labels)):
        pieces.append(labels[at] + " " + str(numbers[at]))
    print(", ".join(pieces))


def main():
    rng = Random(2024)
    text, sentence_count = make_text(rng, {{N}})
    words, frequencies = count_words(text)
    top = top_words(frequencies, 5)
    letters, longest, starts = describe(frequencies)
    eaten, rests, food_cells, food_units, places = simulate(rng, {{N}} // 40)
    total_words = len(words)
    different = len(frequencies)
    report(["words", "distinct", "sentences", "letters"],
           [total_words, different, sentence_count, letters])
    print("longest: " + longest)
    print("top: " + top)
    print("initials: " + starts)
    report(["eaten", "rests", "food cells", "food units"], [eaten, rests, food_cells, food_units])
    common = gcd(letters, eaten)
    report(["gcd of letters and eaten"], [common])
    checksum = 0
    for number in [total_words, different, sentence_count, letters, eaten, rests, food_cells,
                   food_units, places, common]:
        checksum = (checksum * 31 + number) % 1000003
    report(["checksum"], [checksum])


main()
