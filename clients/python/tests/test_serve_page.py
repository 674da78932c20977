"""The service's page in a real browser, headless Chromium driven by Selenium (Debian's
chromium, chromium-driver and python3-selenium): the bundled example uploaded, its facts
shown; the slider dragged and the frame stepped, each time the picture the companion gives
for that time or frame and its number; the contact sheet; a refused file's reason."""

import base64
import json
import subprocess

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from test_serve import EXAMPLE, companion, companion_sample, serve  # noqa: F401 (fixtures)

WAIT = 20


@pytest.fixture
def browser():
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1100,1000"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=DriverService("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(WAIT)
    yield driver
    driver.quit()


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def shown_png(driver, element_id):
    """The bytes of the PNG the page shows in an <img> (the blob it fetched)."""
    encoded = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(document.getElementById(arguments[0]).src).then((r) => r.arrayBuffer()).then((b) => {
            let s = ""; for (const x of new Uint8Array(b)) s += String.fromCharCode(x); done(btoa(s)); });
        """, element_id)
    return base64.b64decode(encoded)


def shown_after(driver, query):
    """Waits for the picture asked for with `query` (the page notes it once it is shown)."""
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.ID, "picture").get_attribute("data-query") == query)


def test_the_page_scrubs_the_example(serve, browser, companion, sampler, engine):
    server = serve()
    browser.get(f"http://127.0.0.1:{server.port}/")
    browser.find_element(By.ID, "file").send_keys(str(EXAMPLE))
    shown_after(browser, "time=0")
    facts = {k: text(browser, k) for k in ("name", "length", "size", "frame-count", "loops", "duration")}
    assert facts == {"name": "bouncing.apng", "length": "1.3 KiB (1,323 bytes)", "size": "48 × 48",
                     "frame-count": "8", "loops": "0: loops for ever", "duration": "0.95 s"}
    data = EXAMPLE.read_bytes()

    def check(query, *options):
        shown_after(browser, query)
        picture, record = companion_sample(companion, sampler, engine, data, *options)
        assert shown_png(browser, "picture") == picture, query
        assert text(browser, "frame-number") == str(record["selected_frame"]), query
        return record

    record = check("time=0", "--time=0")
    assert text(browser, "next-change") == f"next change at {record['next_change_time']:g} s"

    # The slider dragged to about 60 % of the play, wherever that lands exactly.
    slider = browser.find_element(By.ID, "slider")
    ActionChains(browser).click_and_hold(slider).move_by_offset(int(slider.size["width"] * 0.1), 0).release() \
        .perform()
    time = browser.execute_script("return document.getElementById('slider').value")
    assert 0.45 < float(time) < 0.75
    record = check(f"time={time}", f"--time={time}")

    # A step forward, then two back: the frames next to the one shown.
    frame = record["selected_frame"]
    for button, to in (("next", frame + 1), ("prev", frame), ("prev", frame - 1)):
        browser.find_element(By.ID, button).click()
        record = check(f"frame={to}", f"--frame={to}")
        start = json.loads(subprocess.run([companion, "info", "-", "--json"], input=data, capture_output=True,
                                          check=True).stdout)["frames"][to]["start"]
        assert float(browser.execute_script("return document.getElementById('slider').value")) == start

    browser.find_element(By.ID, "sheet-button").click()
    WebDriverWait(browser, WAIT).until(lambda d: d.find_element(By.ID, "sheet").is_displayed())
    expected = subprocess.run([companion, "--engine", engine, "sheet", "-", "-o", "-", "--count=12", "--columns=4",
                               "--cell=120x48", "--labels"], input=data, capture_output=True, check=True).stdout
    assert shown_png(browser, "sheet") == expected


def test_the_page_shows_why_a_file_is_refused(serve, browser, engine, tmp_path):
    server = serve()
    refused = tmp_path / "truncated.apng"
    refused.write_bytes(EXAMPLE.read_bytes()[:600])
    status, _, body = server.post("/v1/info", refused.read_bytes())
    assert status == 422
    answer = json.loads(body)
    browser.get(f"http://127.0.0.1:{server.port}/")
    browser.find_element(By.ID, "file").send_keys(str(refused))
    WebDriverWait(browser, WAIT).until(lambda d: d.find_element(By.ID, "refusal").is_displayed())
    assert (text(browser, "refusal-message"), text(browser, "refusal-reason")) == \
        (answer["message"], answer["reason"])
    assert not browser.find_element(By.ID, "animation").is_displayed()
