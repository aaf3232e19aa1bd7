#!/usr/bin/python3
"""Pictures of the HTML page for the README: the sample board's list
exported with a made-up check history (its three addresses answering,
failing lately, and coming and going), taken in headless Chromium at a
desktop's width and at a phone's.

usage: page_screenshots.py ZELTO OUT_DIR   (scripts/screenshots.sh runs it)
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "board")
HISTORIES = {
    "cavern.example.net:23": [True] * 60,
    "harbour.example.org:23": [True] * 52 + [False] * 8,
    "moon.example.com:23": [i % 4 != 1 for i in range(41)],
}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    zelto, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    directory = tempfile.mkdtemp(prefix="zelto-shots-")
    try:
        shutil.copy(os.path.join(SAMPLE, "zelto.dat"), directory)
        with open(os.path.join(directory, "zelto.chk"), "w", encoding="utf-8") as chk:
            chk.write(browser.check_file(HISTORIES))
        page = browser.export_page(zelto, directory, "The Zelto sample board")
        for name, width in (("page-desktop.png", 1280), ("page-phone.png", 390)):
            with browser.running(width=width, height=800) as driver:
                driver.get("file://" + page)
                height = driver.execute_script("return document.documentElement.scrollHeight")
                driver.set_window_size(width, height + 40)
                driver.get("file://" + page)
                path = os.path.join(out, name)
                driver.save_screenshot(path)
                print(path)
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
