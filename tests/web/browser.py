"""Headless Chromium from Debian, driven by Selenium, for the page's tests,
its benchmark and its screenshots.

The browser is kept off the network: every host name it might look up is
mapped to nothing, and its background services are off, so it only ever
reads the files it is given.
"""
import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class NoBrowser(Exception):
    """Chromium is not installed or cannot start here."""


def start(width=1280, height=900, javascript=True):
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        raise NoBrowser(f"{CHROMIUM} or {CHROMEDRIVER} is not installed (bash scripts/setup.sh installs them)")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-default-apps",
                     "--disable-extensions", "--host-resolver-rules=MAP * ~NOTFOUND",
                     "--hide-scrollbars", "--force-device-scale-factor=1",
                     f"--window-size={width},{height}"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    if not javascript:
        options.add_experimental_option("prefs", {"profile.managed_default_content_settings.javascript": 2})
    # Chromium's temporary files (which it leaves behind) go to a directory
    # of the browser's own, removed when it quits.
    private = tempfile.mkdtemp(prefix="zc")  # short: Chromium puts sockets in it
    env = dict(os.environ, TMPDIR=private)
    try:
        try:
            driver = webdriver.Chrome(service=Service(CHROMEDRIVER, log_output=subprocess.DEVNULL, env=env),
                                      options=options)
        except TypeError:  # an older Selenium names the log differently
            driver = webdriver.Chrome(service=Service(CHROMEDRIVER, log_path=os.devnull, env=env), options=options)
    except WebDriverException as error:
        shutil.rmtree(private, ignore_errors=True)
        raise NoBrowser(f"Chromium did not start: {error.msg}") from error
    except BaseException:
        shutil.rmtree(private, ignore_errors=True)
        raise
    quit_browser = driver.quit

    def quit():
        try:
            quit_browser()
        finally:
            shutil.rmtree(private, ignore_errors=True)

    driver.quit = quit
    return driver


@contextlib.contextmanager
def running(**options):
    """A browser from start() for a with block, quit at its end."""
    driver = start(**options)
    try:
        yield driver
    finally:
        driver.quit()


@contextlib.contextmanager
def board_page(zelto, entries, checks=None, title="Board"):
    """The exported page of a throw-away board (see board_with), removed
    at the block's end."""
    directory = tempfile.mkdtemp(prefix="zelto-page-")
    try:
        board_with(zelto, directory, entries, checks)
        yield export_page(zelto, directory, title)
    finally:
        shutil.rmtree(directory)


def problems(driver):
    """What the page told the console beyond plain information."""
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]


def board_with(zelto, directory, entries, checks=None):
    """A board in directory holding entries (dicts of the JSON export's
    fields) and, when given, the check results file's text."""
    os.makedirs(directory, exist_ok=True)
    listing = os.path.join(directory, "entries.json")
    with open(listing, "w", encoding="utf-8") as out:
        json.dump(entries, out, ensure_ascii=False)
    # (It warns that the board has no zelto.ini: the page needs none.)
    run = subprocess.run([zelto, "import", listing, "--board", directory], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"zelto import: {run.stderr}")
    os.unlink(listing)
    if checks is not None:
        with open(os.path.join(directory, "zelto.chk"), "w", encoding="utf-8") as out:
            out.write(checks)


def export_page(zelto, directory, title):
    page = os.path.join(directory, "list.html")
    subprocess.run([zelto, "export", "--board", directory, "--format", "html", "--output", page,
                    "--title", title], check=True, stdout=subprocess.DEVNULL)
    return page


def check_file(histories, start=1790000000, day=86400):
    """zelto.chk's text for {address key: [True/False per try, oldest
    first] or None for a result from before the history was kept}; one try
    a day, the last on the same day for every board."""
    results = {}
    for key, tries in histories.items():
        history = tries if tries else [True]
        n = len(history)
        times = [start + (i - n) * day for i in range(1, n + 1)]
        answered = [t for t, ok in zip(times, history) if ok]
        failures = 0
        for ok in reversed(history):
            if ok:
                break
            failures += 1
        result = {"last_tried": iso(times[-1]), "outcome": "answered" if history[-1] else "refused",
                  "last_answered": iso(answered[-1]) if answered else None, "failures": failures,
                  "failing_since": iso(times[n - failures]) if failures else None, "banner": ""}
        if tries:
            text = [f"{times[0]}{'a' if history[0] else 'r'}"]
            text += [f"{day}{'a' if ok else 'r'}" for ok in history[1:]]
            result["tries"] = " ".join(text)
        results[key] = result
    return json.dumps({"zelto_check": 1, "results": results})


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))
