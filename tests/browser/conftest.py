"""One headless Chromium per test session, and pages of rendered diff reports opened in it."""

from pathlib import Path

import pytest

ARTIFACTS = Path(__file__).resolve().parent.parent / "artifacts"

# Runs before the page's own script: records what is drawn on any 2D canvas and every alert.
INSTRUMENT = """
window.__draws = [];
window.__alerts = [];
window.alert = function (message) { window.__alerts.push(String(message)); };
(function () {
  var proto = CanvasRenderingContext2D.prototype;
  ["fillText", "fillRect", "clearRect", "setTransform", "moveTo", "lineTo"].forEach(function (name) {
    var original = proto[name];
    proto[name] = function () {
      var args = Array.prototype.slice.call(arguments);
      window.__draws.push({op: name, args: args, fillStyle: this.fillStyle, font: this.font});
      return original.apply(this, args);
    };
  });
})();
"""


@pytest.fixture(scope="session")
def artifacts():
    """The folder for files a test run leaves behind (screenshots)."""
    ARTIFACTS.mkdir(exist_ok=True)
    return ARTIFACTS


@pytest.fixture(scope="session")
def browser():
    sync_api = pytest.importorskip("playwright.sync_api")
    with sync_api.sync_playwright() as playwright:
        chromium = playwright.chromium.launch(executable_path="/usr/bin/chromium", args=["--no-sandbox"])
        yield chromium
        chromium.close()


class Report:
    """A rendered report open in a browser page, with its console errors and what its chart drew."""

    def __init__(self, page, errors):
        self.page = page
        self.errors = errors

    def drawings(self):
        """The canvas operations of each drawing (each starts by setting up the canvas transform)."""
        found = []
        for draw in self.page.evaluate("window.__draws"):
            if draw["op"] == "setTransform":
                found.append([])
            if found:
                found[-1].append(draw)
        return found

    def last_drawing(self, op=None):
        drawing = self.drawings()[-1]
        return [d for d in drawing if op is None or d["op"] == op]

    def canvas(self):
        return self.page.evaluate("""() => {
            const c = document.getElementById('diff-impact-chart');
            return {width: c.width, height: c.height, cssWidth: c.getBoundingClientRect().width};
        }""")

    def box(self, selector):
        return self.page.locator(selector).bounding_box()


@pytest.fixture
def open_report(browser, tmp_path):
    """open_report(page_text, width=1280, height=900, scale=1, clock=False) -> Report."""
    contexts = []

    def open_page(text, width=1280, height=900, scale=1, clock=False):
        context = browser.new_context(viewport={"width": width, "height": height}, device_scale_factor=scale)
        contexts.append(context)
        page = context.new_page()
        errors = []
        page.on("console", lambda message: errors.append(message.text) if message.type == "error" else None)
        page.on("pageerror", lambda error: errors.append(str(error)))
        page.on("dialog", lambda dialog: (errors.append("dialog: " + dialog.message), dialog.dismiss()))
        page.add_init_script(INSTRUMENT)
        if clock:
            page.clock.install()
        path = tmp_path / f"report{len(contexts)}.html"
        path.write_text(text, encoding="utf-8")
        page.goto(path.as_uri(), timeout=120_000)
        return Report(page, errors)

    yield open_page
    for context in contexts:
        context.close()
