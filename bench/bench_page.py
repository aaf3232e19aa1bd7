#!/usr/bin/python3
"""The HTML page of a 30,000-board list: its size, and how soon a search
answers a keypress in headless Chromium.

  bench_page.py ZELTO

Two throw-away boards of 30,000 entries, each of the eight fields its full
79 bytes: one whose check history is a likely mix (most boards answering
every check, some failing lately, a few never, a few coming and going), and
the worst case, every board's 60 checks answered and failed by turns. For
each, the page's size beside the goal (under 12 MB); for the first, the time
from each keypress of a search typed and then deleted, one character at a
time, to the next frame drawn after the rows were filtered (median and
slowest, beside the goal of 100 ms), and of a sort by name. Figures only:
nothing here fails on a figure.
"""
import os
import random
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser  # noqa: E402

BOARDS = 30000
WORDS = ("night owl dragon lair castle pirate cove neon grid silicon dream cyber den retro vault wizard tower "
         "phoenix nest iron forge crystal cave lunar base shadow realm thunder dome").split()


def field(rng, text=""):
    while len(text) < 79:
        text += rng.choice(WORDS) + " "
    return text[:79]


def entries(rng):
    listing = []
    for i in range(BOARDS):
        listing.append({"name": field(rng, f"{rng.choice(WORDS).title()} {rng.choice(WORDS).title()} {i} "),
                        "sysop": field(rng), "number": f"b{i}.{rng.choice(WORDS)}.example:{2300 + i % 100}".ljust(79)[:79],
                        "disk": field(rng), "nodes": field(rng), "speed": field(rng),
                        "comment1": field(rng), "comment2": field(rng)})
    return listing


def histories(rng, listing, worst):
    kept = {}
    for entry in listing:
        key = entry["number"].strip().lower()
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
    listing = entries(rng)
    for worst in (False, True):
        directory = tempfile.mkdtemp(prefix="zelto-bench-page-")
        try:
            browser.board_with(zelto, directory, listing, browser.check_file(histories(rng, listing, worst)))
            page = browser.export_page(zelto, directory, "Bench")
            size = os.path.getsize(page)
            what = "every board's checks by turns (worst)" if worst else "a likely mix of histories"
            print(f"{BOARDS} boards, fields of 79 bytes, {what}: {size / 1e6:.2f} MB (goal: under 12 MB)")
            if worst:
                continue
            driver = browser.start()
            try:
                driver.set_script_timeout(600)
                driver.get("file://" + page)
                for text in ("dragon lair", "b2999", "zzz"):
                    times = driver.execute_async_script(SEARCH, text)
                    print(f"  search typed and deleted, '{text}': {len(times)} keypresses, median "
                          f"{statistics.median(times):.0f} ms, slowest {max(times):.0f} ms (goal: 100 ms)")
                print(f"  sort by name: {driver.execute_async_script(SORT):.0f} ms")
            finally:
                driver.quit()
        finally:
            shutil.rmtree(directory)


if __name__ == "__main__":
    main()
