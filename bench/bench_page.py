#!/usr/bin/python3
"""The HTML page of a 30,000-board list: its size, and how soon a search
answers a keypress in headless Chromium.

  bench_page.py ZELTO

Throw-away boards of 30,000 entries: with fields as long as a list's
usually are (a name of about 25 bytes, a comment of 45) and a likely mix of
check histories (most boards answering every check, some failing lately, a
few never, a few coming and going); the same with the worst history, every
board's 60 checks answered and failed by turns; and every field its full 79
bytes with that worst history. For each, the page's size beside the goal
(under 12 MB); for the first, in the browser, the time from each keypress of
a search typed and then deleted, one character at a time, to the next frame
drawn after the rows were filtered (median and slowest, beside the goal of
100 ms), and of a sort by name. Figures only: nothing here fails on a
figure.
"""
import os
import random
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser  # noqa: E402

BOARDS = 30000
WORDS = ("night owl dragon lair castle pirate cove neon grid silicon dream cyber den retro vault wizard tower "
         "phoenix nest iron forge crystal cave lunar base shadow realm thunder dome").split()


def field(rng, length, text=""):
    while len(text) < length:
        text += rng.choice(WORDS) + " "
    return text[:length].strip()


def long_address(i):
    """A host name that makes the whole address 79 bytes."""
    prefix, suffix = f"b{i}.", f".example:{2300 + i % 100}"
    room = 79 - len(prefix) - len(suffix) - 1
    return prefix + "n" * (room // 2) + "." + "o" * (room - room // 2) + suffix


def entries(rng, full):
    listing = []
    for i in range(BOARDS):
        name = f"{rng.choice(WORDS).title()} {rng.choice(WORDS).title()} BBS {i} "
        number = f"b{i}.{rng.choice(WORDS)}.example:{2300 + i % 100}"
        if full:
            listing.append({"name": field(rng, 79, name), "sysop": field(rng, 79),
                            "number": long_address(i),
                            "disk": field(rng, 79), "nodes": field(rng, 79), "speed": field(rng, 79),
                            "comment1": field(rng, 79), "comment2": field(rng, 79)})
        else:
            listing.append({"name": name.strip(), "sysop": field(rng, 14), "number": number, "disk": "2 GB",
                            "nodes": str(1 + i % 8), "speed": "33600", "comment1": field(rng, 45), "comment2": ""})
    return listing


def histories(rng, listing, worst):
    kept = {}
    for entry in listing:
        key = entry["number"].split(" ")[0].lower()
        if worst:
            kept[key] = [i % 2 == 0 for i in range(60)]
            continue
        kind = rng.random()
        if kind < 0.75:
            kept[key] = [True] * 60
        elif kind < 0.85:
            kept[key] = [True] * rng.randrange(1, 59) + [False] * 60
        elif kind < 0.9:
            kept[key] = [False] * 60
        else:
            kept[key] = [rng.random() < 0.7 for _ in range(60)]
        kept[key] = kept[key][-60:]
    return kept


SEARCH = r"""
const [text, done] = arguments;
const box = document.getElementById("search");
const times = [];
let step = 0;
const steps = [];
for (let i = 1; i <= text.length; i++) steps.push(text.slice(0, i));
for (let i = text.length - 1; i >= 0; i--) steps.push(text.slice(0, i));
function next() {
  if (step === steps.length) { done(times); return; }
  const start = performance.now();
  box.value = steps[step++];
  box.dispatchEvent(new Event("input", {bubbles: true}));
  requestAnimationFrame(() => setTimeout(() => { times.push(performance.now() - start); next(); }, 0));
}
next();
"""

SORT = r"""
const done = arguments[0];
const start = performance.now();
document.querySelector("thead button").click();
requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
"""


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    zelto = os.path.abspath(sys.argv[1])
    rng = random.Random(30000)
    cases = [("fields of usual lengths, a likely mix of histories", False, False, True),
             ("fields of usual lengths, every board's checks by turns", False, True, False),
             ("every field 79 bytes, every board's checks by turns", True, True, False)]
    for what, full, worst, timed in cases:
        listing = entries(rng, full)
        with browser.board_page(zelto, listing, browser.check_file(histories(rng, listing, worst))) as page:
            size = os.path.getsize(page)
            print(f"{BOARDS} boards, {what}: {size / 1e6:.2f} MB (goal: under 12 MB)", flush=True)
            if not timed:
                continue
            with browser.running() as driver:
                driver.set_script_timeout(600)
                driver.get("file://" + page)
                for text in ("dragon lair", "b2999", "zzz"):
                    times = driver.execute_async_script(SEARCH, text)
                    print(f"  search typed and deleted, '{text}': {len(times)} keypresses, median "
                          f"{statistics.median(times):.0f} ms, slowest {max(times):.0f} ms (goal: 100 ms)", flush=True)
                print(f"  sort by name: {driver.execute_async_script(SORT):.0f} ms", flush=True)


if __name__ == "__main__":
    main()
