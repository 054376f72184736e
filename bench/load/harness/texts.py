"""Varied item bodies for S3: titles and descriptions repeat words the way natural text
does (a Zipf distribution over a large vocabulary), not one fixed sentence, so that work
the gateway remembers per word is measured at a realistic share of new words.
"""

import json
import random

SYLLABLES = ["con", "sen", "sus", "rep", "li", "ca", "dis", "tri", "bu", "sys", "tem", "lec", "mor",
             "ning", "da", "ta", "ver", "sa", "ri", "mo", "nu", "pla", "for", "pro", "gra", "ex",
             "am", "ple", "ser", "vi", "ce", "net", "work", "stor", "age", "clo", "ud", "vid", "eo",
             "med", "ia", "lib", "rar", "y", "chan", "nel", "re", "cord", "ke", "y", "ma", "chi"]
SUFFIXES = ["", "", "", "s", "ing", "ed", "ly", "ation", "ness", "er", "ers", "ies", "ment", "al"]


def vocabulary(size, rng):
    words, seen = [], set()
    while len(words) < size:
        word = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))) + rng.choice(SUFFIXES)
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


def varied_item_bodies(template, count=2000, words_per_description=10, vocabulary_size=20000, seed=7):
    """`count` copies of the JSON `template` (bytes kept equal through its "padding"
    member) whose "description" is drawn word by word from a Zipf-distributed vocabulary."""
    rng = random.Random(seed)
    words = vocabulary(vocabulary_size, rng)
    cumulative, total = [], 0.0
    for rank in range(1, len(words) + 1):
        total += 1.0 / rank
        cumulative.append(total)
    document = json.loads(template)
    size = len(template.encode())
    bodies = []
    for _ in range(count):
        picked = rng.choices(words, cum_weights=cumulative, k=words_per_description)
        document["description"] = " ".join(picked).capitalize()
        document["padding"] = ""
        bare = len(json.dumps(document, separators=(",", ":"), ensure_ascii=False).encode())
        document["padding"] = "x" * max(0, size - bare)
        bodies.append(json.dumps(document, separators=(",", ":"), ensure_ascii=False))
    return bodies
