#!/usr/bin/python3
"""The exported HTML page as a visitor's browser sees it: headless Chromium
loads the page of a board whose fields are hostile and whose boards have a
check history, with and without JavaScript; tidy and an HTML5 parser read
it too.

usage: page_test.py ZELTO   (exits 77, skipped, when Chromium cannot start)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import html5lib
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

ZELTO = None

# Listed out of order, so a sort has work to do. Each name starts with its
# own letter, so every collation orders them alike.
ENTRIES = [
    {"name": "Delta", "sysop": "Dee", "number": "rlogin://[2001:db8::7]:513",
     "comment1": "' onmouseover='window.pwned=4"},
    {"name": "Bravo <img src=x onerror=window.pwned=2>", "sysop": "Bob", "number": "javascript:alert(document.domain)",
     "comment1": "click me"},
    {"name": "golf", "sysop": "Gus", "number": "golf.example", "comment1": "checked before the history was kept"},
    {"name": "Alpha <script>window.pwned=1</script>", "sysop": "\" ' & <b>", "number": "telnet://alpha.example:2323",
     "comment1": "Caf\u00e9 \u00d1o\u00f1o \u2591\u2592\u2593\u2588 \u2554\u2550\u2557", "comment2": "&amp; not an entity"},
    {"name": "Echo BBS", "sysop": "Eve", "number": "+1 (555) 010-0199", "comment1": "dial-up only"},
    {"name": "Charlie", "sysop": "Zed & Co", "number": "ssh://charlie.example", "comment1": "\"><svg onload=window.pwned=3>"},
    {"name": "Foxtrot", "sysop": "Ann", "number": "fox.example:23", "comment1": "never answered"},
]
HREFS = {"Delta": "rlogin://[2001:db8::7]:513", "golf": "telnet://golf.example:23",
         "Alpha": "telnet://alpha.example:2323", "Charlie": "ssh://charlie.example:22", "Foxtrot": "telnet://fox.example:23"}
# The checks each address had, oldest first; None: a result from before
# the history was kept. Alpha's 65 are more than the 60 kept.
HISTORIES = {
    "[2001:db8::7]:513": [True] * 20 + [False] * 5,
    "golf.example:23": None,
    "alpha.example:2323": [True] * 64 + [False],
    "charlie.example:22": [i % 3 != 0 for i in range(60)],
    "fox.example:23": [False] * 3,
}
KEY_OF = {"Delta": "[2001:db8::7]:513", "golf": "golf.example:23", "Alpha": "alpha.example:2323",
          "Charlie": "charlie.example:22", "Foxtrot": "fox.example:23"}


def short(name):
    return name.split(" ")[0]


def searched_text(entry):
    comment = " ".join(filter(None, [entry.get("comment1", ""), entry.get("comment2", "")]))
    return "\n".join([entry["name"], entry["sysop"], entry["number"], comment]).lower()


def share(entry):
    history = HISTORIES.get(KEY_OF.get(short(entry["name"])))
    if not history:
        return -1
    last = history[-60:]
    return (sum(last) * 100 + len(last) // 2) // len(last)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zelto-page-")
        browser.board_with(ZELTO, cls.dir, ENTRIES, browser.check_file(HISTORIES))
        cls.page = browser.export_page(ZELTO, cls.dir, "Zo\u00eb's <Board> & \"friends\"")
        cls.url = "file://" + cls.page
        cls.driver = browser.start()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.dir)

    def open(self, fragment=""):
        self.driver.get("about:blank")
        self.driver.get(self.url + fragment)
        self.assertEqual(browser.problems(self.driver), [])

    def tearDown(self):
        self.assertEqual(browser.problems(self.driver), [])
        self.assertIsNone(self.driver.execute_script("return window.pwned"), "a field's script ran")

    def shown_names(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#boards tbody tr'))"
            ".filter(r => r.offsetParent !== null).map(r => r.cells[0].textContent)")

    def search(self, text):
        box = self.driver.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        if text:
            box.send_keys(text)

    def count(self):
        return self.driver.find_element(By.ID, "count").text

    def test_tidy_and_an_html5_parser_find_nothing_wrong(self):
        run = subprocess.run(["tidy", "-q", "-e", "--show-warnings", "yes", self.page], capture_output=True, text=True)
        # Tidy takes the brackets of an IPv6 address in a link for illegal,
        # which RFC 3986 has them; that one warning, on that row, is all.
        with open(self.page, encoding="utf-8") as page:
            lines = page.read().split("\n")
        said = []
        for message in (run.stderr + run.stdout).splitlines():
            where = re.match(r"line (\d+) column \d+ - Warning: <a> illegal characters found in URI$", message)
            if not (where and "href=\"rlogin://[2001:db8::7]:513\"" in lines[int(where.group(1)) - 1]):
                said.append(message)
        self.assertEqual(said, [])
        self.assertIn(run.returncode, (0, 1))  # 1: warnings only
        with open(self.page, "rb") as page:
            parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
            document = parser.parse(page)
        self.assertEqual(parser.errors, [])
        self.assertEqual(document.get("lang"), "en")

    def test_every_field_shows_as_its_text_and_only_board_addresses_are_links(self):
        self.open()
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#boards tbody tr")
        self.assertEqual(len(rows), len(ENTRIES))
        for row, entry in zip(rows, ENTRIES):
            cells = row.find_elements(By.TAG_NAME, "td")
            self.assertEqual([c.get_attribute("textContent") for c in cells[:3]],
                             [entry["name"], entry["sysop"], entry["number"]])
            comment = " ".join(filter(None, [entry.get("comment1"), entry.get("comment2")]))
            # Nodes, Speed and Disk are empty on every board here: no columns.
            self.assertEqual(cells[3].get_attribute("textContent"), comment)
            links = [a.get_attribute("href") for a in row.find_elements(By.TAG_NAME, "a")]
            want = HREFS.get(short(entry["name"]))
            self.assertEqual(links, [want] if want else [], entry["name"])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "tbody img, tbody script, tbody svg[onload], b"), [])
        self.assertEqual(self.driver.title, "Zo\u00eb's <Board> & \"friends\"")
        hrefs = self.driver.execute_script("return Array.from(document.links).map(a => a.protocol)")
        self.assertTrue(set(hrefs) <= {"telnet:", "ssh:", "rlogin:"}, hrefs)

    def test_typing_leaves_exactly_the_matching_rows(self):
        self.open()
        self.assertEqual(self.count(), f"{len(ENTRIES)} boards")
        for query in ["example", "<SCRIPT>", "&", "\u00f1o\u00f1o \u2592", "zed co", "b", "onerror=window", "nothing like it", ""]:
            self.search(query)
            words = query.lower().split()
            want = [e["name"] for e in ENTRIES if all(w in searched_text(e) for w in words)]
            self.assertEqual(self.shown_names(), want, query)
            self.assertEqual(self.count(), f"{len(ENTRIES)} boards" if len(want) == len(ENTRIES)
                             else f"{len(want)} of {len(ENTRIES)} boards", query)

    def test_a_click_on_a_heading_sorts_and_a_second_reverses(self):
        self.open()
        by_name = sorted((e["name"] for e in ENTRIES), key=str.casefold)
        by_share = [e["name"] for e in sorted(ENTRIES, key=share)]  # stable: list order among equals
        for heading, ascending in [("Name", by_name), ("Answered", by_share)]:
            button = self.driver.find_element(By.XPATH, f"//thead//button[normalize-space(.)='{heading}']")
            button.click()
            self.assertEqual(self.shown_names(), ascending, heading)
            self.assertEqual(button.find_element(By.XPATH, "..").get_attribute("aria-sort"), "ascending")
            button.click()
            descending = [e["name"] for e in sorted(ENTRIES, key=share, reverse=True)] if heading == "Answered" \
                else ascending[::-1]
            self.assertEqual(self.shown_names(), descending, heading)

    def test_the_fragment_brings_the_same_view_back_after_a_reload(self):
        self.open()
        self.search("example")
        self.driver.find_element(By.XPATH, "//thead//button[normalize-space(.)='Name']").click()
        self.driver.find_element(By.XPATH, "//thead//button[normalize-space(.)='Name']").click()
        view = self.shown_names()
        self.assertEqual(view, ["golf", "Foxtrot", "Charlie", "Alpha <script>window.pwned=1</script>"])
        self.assertIn("#", self.driver.current_url)
        self.driver.refresh()
        self.assertEqual(self.shown_names(), view)
        self.assertEqual(self.driver.find_element(By.ID, "search").get_attribute("value"), "example")
        self.assertEqual(self.count(), f"4 of {len(ENTRIES)} boards")
        # A fragment made up to harm: its text is only searched for.
        self.open("#q=%3Cimg%20src%3Dx%20onerror%3Dwindow.pwned%3D2%3E&sort=constructor&dir=__proto__")
        self.assertEqual(self.shown_names(), ["Bravo <img src=x onerror=window.pwned=2>"])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "th[aria-sort]"), [])

    def test_the_marks_of_each_board_are_its_last_sixty_checks(self):
        self.open()
        for row in self.driver.find_elements(By.CSS_SELECTOR, "#boards tbody tr"):
            name = row.find_element(By.TAG_NAME, "td").get_attribute("textContent")
            history = HISTORIES.get(KEY_OF.get(short(name)))
            svgs = row.find_elements(By.CSS_SELECTOR, "svg")
            if not history:
                self.assertEqual(svgs, [], name)
                continue
            self.assertEqual(len(svgs), 1, name)
            places = [None] * 60
            for path in svgs[0].find_elements(By.TAG_NAME, "path"):
                kind = path.get_attribute("class")
                x = None
                for command, a, b in re.findall(r"([Mmh])(-?[\d.]+)(?:[ ,](-?[\d.]+))?", path.get_attribute("d")):
                    if command == "M":
                        x = float(a)
                    elif command == "m":
                        x += float(a)
                    else:
                        for place in range(int(x) // 3, int(x + float(a)) // 3):
                            if kind != "n":
                                self.assertIsNone(places[place], f"{name}: place {place} marked twice")
                                places[place] = kind == "a"
                        x += float(a)
            last = history[-60:]
            self.assertEqual(places, [None] * (60 - len(last)) + last, name)
            # And the browser drew them.
            if any(last):
                drawn = self.driver.execute_script("return arguments[0].querySelector('.a').getBBox().width",
                                                   svgs[0])
                self.assertGreater(drawn, 0)
            words = svgs[0].find_element(By.XPATH, "..").get_attribute("textContent")
            self.assertEqual(words, f"{(sum(last) * 100 + len(last) // 2) // len(last)}% of {len(last)}", name)

    def test_every_text_stands_out_from_its_background_and_focus_shows(self):
        self.open()
        # The contrast of each element's own text against the first
        # background behind it, as WCAG computes it.
        worst = self.driver.execute_script("""
            function rgb(text) { return text.match(/[\\d.]+/g).map(Number); }
            function luminance(c) {
              const [r, g, b] = c.slice(0, 3).map(v => { v /= 255;
                return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
              return 0.2126 * r + 0.7152 * g + 0.0722 * b;
            }
            function background(element) {
              for (let e = element; e; e = e.parentElement) {
                const c = rgb(getComputedStyle(e).backgroundColor);
                if (c.length < 4 || c[3] > 0) return c;
              }
              return [255, 255, 255];
            }
            const found = [];
            for (const element of document.body.querySelectorAll("*")) {
              const own = Array.from(element.childNodes).some(n => n.nodeType === 3 && n.textContent.trim());
              if (!own || element.offsetParent === null) continue;
              const a = luminance(rgb(getComputedStyle(element).color)), b = luminance(background(element));
              found.push([(Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05), element.tagName, element.textContent.slice(0, 30)]);
            }
            found.sort((x, y) => x[0] - y[0]);
            return found.slice(0, 3);
        """)
        self.assertGreater(len(worst), 0)
        self.assertGreaterEqual(worst[0][0], 4.5, worst)
        # Focus comes by the keyboard, and shows.
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "label[for=search]").text, "Search")
        body = self.driver.find_element(By.TAG_NAME, "body")
        for want in ("search", "Name", "Sysop"):
            body.send_keys(Keys.TAB) if want == "search" else self.driver.switch_to.active_element.send_keys(Keys.TAB)
            focused = self.driver.switch_to.active_element
            self.assertIn(want, (focused.get_attribute("id"), focused.text))
            self.assertNotEqual(focused.value_of_css_property("outline-style"), "none", want)

    def test_a_phone_shows_each_board_as_a_card_within_the_screen(self):
        self.driver.set_window_size(390, 844)
        try:
            self.open()
            page_width, screen_width = self.driver.execute_script(
                "return [document.documentElement.scrollWidth, window.innerWidth]")
            self.assertLessEqual(page_width, screen_width)
            row = self.driver.find_elements(By.CSS_SELECTOR, "#boards tbody tr")[0]
            name, sysop = row.find_elements(By.TAG_NAME, "td")[:2]
            self.assertGreater(sysop.rect["y"], name.rect["y"])  # one below the other
            self.assertLessEqual(row.rect["x"] + row.rect["width"], screen_width)
            # The sort stays at hand.
            self.driver.find_element(By.XPATH, "//thead//button[normalize-space(.)='Name']").click()
            self.assertEqual(self.shown_names(), sorted((e["name"] for e in ENTRIES), key=str.casefold))
        finally:
            self.driver.set_window_size(1280, 900)


class FullList(unittest.TestCase):
    """Every field filled, as on the sample board: the strip of checks ends
    inside the table, its newest mark in sight, on a laptop's screen and a
    phone's; a card labels only what the board has."""

    def test_the_newest_mark_shows_at_1280_1366_and_on_a_phone(self):
        entries = [{"name": f"The Crystal Cavern {i}", "sysop": "Mara Voss", "number": f"telnet://cavern{i}.example.net:2323",
                    "nodes": "12", "speed": "33600", "disk": "4.2 GB",
                    "comment1": "Doors, files and a long-running message base since the nineties",
                    "comment2": "FidoNet and a local echo"} for i in range(3)]
        entries.append({"name": "Bare", "sysop": "", "number": "bare.example", "comment1": "no nodes given"})
        histories = {f"cavern{i}.example.net:2323": [True] * 59 + [False] for i in range(3)}
        histories["bare.example:23"] = [True] * 60
        with browser.board_page(ZELTO, entries, browser.check_file(histories)) as page:
            for width in (1280, 1366, 390):
                with self.subTest(width=width), browser.running(width=width, height=900) as driver:
                    driver.get("file://" + page)
                    # Each strip's right end, and where the table stops being in sight.
                    ends, edge = driver.execute_script("""
                        const box = document.querySelector('.scroll').getBoundingClientRect();
                        return [Array.from(document.querySelectorAll('tbody td svg')).map(s => s.getBoundingClientRect().right),
                                Math.min(box.right, document.documentElement.clientWidth)];""")
                    self.assertEqual(len(ends), len(entries))
                    for end in ends:
                        self.assertLessEqual(end, edge)
                    if width < 600:
                        labels = driver.execute_script("""
                            return Array.from(document.querySelectorAll('tbody tr:last-child td'))
                              .filter(c => c.offsetParent !== null)
                              .map(c => getComputedStyle(c, '::before').content)
                              .filter(c => c !== 'none' && c !== 'normal');""")
                        self.assertEqual(labels, ['"Answered "'])  # no Sysop, Nodes, Speed or Disk
                    self.assertEqual(browser.problems(driver), [])


class LongList(unittest.TestCase):
    """A list longer than the rows drawn at once: the first of the matching
    rows show, a button brings the next, and the count says so."""

    def test_the_rows_come_in_steps_and_a_search_looks_through_all(self):
        entries = [{"name": f"Board {i:04d}", "sysop": "Sam" if i % 7 else "Seven", "number": f"b{i}.example"}
                   for i in range(1, 451)]
        with browser.board_page(ZELTO, entries) as page, browser.running() as driver:
            driver.get("file://" + page)
            shown = lambda: driver.execute_script(
                "return Array.from(document.querySelectorAll('#boards tbody tr')).map(r => r.cells[0].textContent)")
            names = [e["name"] for e in entries]
            self.assertEqual(shown(), names[:200])
            self.assertEqual(driver.find_element(By.ID, "count").text, "450 boards, the first 200 shown")
            more = driver.find_element(By.ID, "more")
            more.click()
            self.assertEqual(shown(), names[:400])
            self.assertEqual(driver.find_element(By.ID, "count").text, "450 boards, the first 400 shown")
            self.assertEqual(more.text, "Show 50 more")
            more.click()
            self.assertEqual(shown(), names)
            self.assertFalse(more.is_displayed())
            # A search finds among every row, drawn or not.
            driver.find_element(By.ID, "search").send_keys("seven")
            self.assertEqual(shown(), [e["name"] for e in entries if e["sysop"] == "Seven"])
            self.assertEqual(driver.find_element(By.ID, "count").text, f"{450 // 7} of 450 boards")
            self.assertEqual(browser.problems(driver), [])


class WithoutJavaScript(unittest.TestCase):
    def test_every_board_shows_and_the_tools_stay_hidden(self):
        checks = browser.check_file(HISTORIES)
        with browser.board_page(ZELTO, ENTRIES, checks) as page, browser.running(javascript=False) as driver:
            driver.get("file://" + page)
            rows = driver.find_elements(By.CSS_SELECTOR, "#boards tbody tr")
            self.assertEqual([r.find_element(By.TAG_NAME, "td").text for r in rows if r.is_displayed()],
                             [e["name"] for e in ENTRIES])
            self.assertFalse(driver.find_element(By.ID, "tools").is_displayed())
            self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "tbody a")), len(HREFS))
            self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "thead button"), [])
            self.assertEqual(browser.problems(driver), [])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ZELTO = os.path.abspath(sys.argv.pop(1))
    try:
        browser.start().quit()
    except browser.NoBrowser as error:
        print(f"skipped: {error}")
        sys.exit(77)
    unittest.main(verbosity=2)
