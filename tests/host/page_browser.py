"""Headless Chromium driven through its DevTools protocol over a pipe
(--remote-debugging-pipe: JSON messages ending in NUL on the browser's
file descriptors 3 and 4), for what a page looks like at a given width:
full-page screenshots, and the layout facts the pages promise, measured by
the browser itself. The pages carry no script; the measuring script runs
in the DevTools session, not in the page. Python 3 standard library only.

    with Browser(chromium, folder) as browser:
        page = browser.open(url, 390)
        problems = page.layout_problems()
        page.screenshot("calls-390.png")
        page.load_after("document.forms.login.submit()")   # a form sent, the next page loaded
        browser.cookies()
"""

import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

# The switches every browser of the tests runs with; a new empty profile each time.
SWITCHES = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--hide-scrollbars"]

# What must hold on every page at every width. Each broken promise comes back
# as one line naming the element.
LAYOUT_CHECK = r"""
(() => {
  const problems = [];
  const wide = %(wide)s;
  const width = document.documentElement.clientWidth;
  const name = (el) => {
    let text = el.tagName.toLowerCase();
    if (el.id) text += '#' + el.id;
    if (el.className && typeof el.className === 'string') text += '.' + el.className.trim().replace(/\s+/g, '.');
    const label = el.getAttribute && el.getAttribute('data-label');
    if (label) text += '[' + label + ']';
    return text + ' "' + el.textContent.trim().replace(/\s+/g, ' ').slice(0, 40) + '"';
  };
  if (document.documentElement.scrollWidth > width + 1) {
    problems.push('the page is wider than the window: ' + document.documentElement.scrollWidth + ' > ' + width);
  }
  for (const cell of document.querySelectorAll('td, th')) {
    const box = cell.getBoundingClientRect();
    if (box.width === 0) continue;
    if (cell.scrollWidth > cell.clientWidth + 1) {
      problems.push('the text overflows its cell: ' + name(cell) + ' ' + cell.scrollWidth + ' > ' + cell.clientWidth);
    }
    if (box.right > width + 1 || box.left < -1) problems.push('a cell lies beyond the window: ' + name(cell));
    // A cell its scrolling box shows only in part is cut off.
    for (let around = cell.parentElement; around && around !== document.body; around = around.parentElement) {
      if (getComputedStyle(around).overflowX === 'visible') continue;
      const shown = around.getBoundingClientRect();
      if (box.right > shown.right + 1 || box.left < shown.left - 1) {
        problems.push('a cell is cut off by its scrolling box: ' + name(cell) + ' in ' + name(around));
      }
      break;
    }
  }
  // Nothing spills out of its box, and nothing scrolls sideways inside one
  // (but a PBX line on a narrow window).
  for (const el of document.querySelectorAll('body *')) {
    const style = getComputedStyle(el);
    if (style.display === 'inline' || style.display === 'none' || el.closest('svg')) continue;
    if (el.matches('td, th')) continue;
    if (el.scrollWidth <= el.clientWidth + 1) continue;
    if (style.overflowX === 'visible') {
      problems.push('the content spills out of its box: ' + name(el) + ' ' + el.scrollWidth + ' > ' + el.clientWidth);
    } else if (wide || !el.matches('pre.line')) {
      problems.push('a box scrolls sideways: ' + name(el) + ' ' + el.scrollWidth + ' > ' + el.clientWidth);
    }
  }
  // Numbers, amounts, durations and times stay on one line.
  for (const el of document.querySelectorAll('td.num, td.number, td.time, span.number, span.time, .totals dd')) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0);
    if (rects.length === 0) continue;
    const top = Math.min(...rects.map((r) => r.top));
    const bottom = Math.max(...rects.map((r) => r.bottom));
    const tallest = Math.max(...rects.map((r) => r.height));
    if (bottom - top > 1.5 * tallest) problems.push('a number wraps: ' + name(el));
  }
  // A line as the PBX printed it keeps its columns: never wrapped, and on a
  // wide window never scrolled either.
  for (const line of document.querySelectorAll('pre.line')) {
    if (getComputedStyle(line).whiteSpace !== 'pre') problems.push('a PBX line may wrap: ' + name(line));
    if (wide && line.scrollWidth > line.clientWidth + 1) problems.push('a PBX line is cut off: ' + name(line));
  }
  return problems;
})()
"""


class BrowserError(Exception):
    pass


class Page:
    def __init__(self, browser, session, width):
        self.browser, self.session, self.width = browser, session, width

    def evaluate(self, expression):
        answer = self.browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                   self.session)
        if "exceptionDetails" in answer:
            raise BrowserError(json.dumps(answer["exceptionDetails"])[:2000])
        return answer["result"].get("value")

    def layout_problems(self):
        """The broken layout promises of the page, [] when it keeps them all."""
        return self.evaluate(LAYOUT_CHECK % {"wide": "true" if self.width >= 1000 else "false"})

    def screenshot(self, path):
        """The whole page, as tall as it is, as a PNG file."""
        height = self.browser.call("Page.getLayoutMetrics", {}, self.session)["cssContentSize"]["height"]
        shot = self.browser.call("Page.captureScreenshot",
                                 {"format": "png", "captureBeyondViewport": True,
                                  "clip": {"x": 0, "y": 0, "width": self.width, "height": height, "scale": 1}},
                                 self.session)
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        return path

    def load_after(self, expression):
        """Evaluates `expression` (which follows a link or submits a form) and waits until the page it leads to has loaded."""
        self.browser.events = [e for e in self.browser.events if e.get("sessionId") != self.session]
        self.evaluate(expression)
        self.browser._wait_for("Page.loadEventFired", self.session)

    def location(self):
        return self.evaluate("location.href")

    def close(self):
        self.browser.call("Target.closeTarget", {"targetId": self.target})


class Browser:
    """One headless Chromium, one page at a time."""

    def __init__(self, chromium, folder, timeout=30):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=folder)
        commands_read, self.commands = os.pipe()
        self.answers, answers_written = os.pipe()

        def on_fds_3_and_4():
            # Copies first: the pipes themselves may be 3 or 4 already.
            commands, answers = os.dup(commands_read), os.dup(answers_written)
            os.dup2(commands, 3)
            os.dup2(answers, 4)

        argv = [chromium, *SWITCHES, "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(argv, preexec_fn=on_fds_3_and_4, close_fds=False, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(commands_read)
        os.close(answers_written)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.process.poll() is None:
            try:
                self.call("Browser.close", {})
            except (BrowserError, OSError):
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stderr.close()
        for fd in (self.commands, self.answers):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def _message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise BrowserError("Chromium did not answer within %d s" % self.timeout)
            chunk = os.read(self.answers, 1 << 16)
            if not chunk:
                raise BrowserError("Chromium ended: " + self.process.stderr.read().decode(errors="replace")[-2000:])
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params, session=None):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params}
        if session:
            request["sessionId"] = session
        os.write(self.commands, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        while True:
            message = self._message(deadline)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise BrowserError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def _wait_for(self, event, session):
        deadline = time.monotonic() + self.timeout
        while True:
            for i, message in enumerate(self.events):
                if message.get("method") == event and message.get("sessionId") == session:
                    del self.events[: i + 1]
                    return message
            self.events.append(self._message(deadline))

    def cookies(self):
        """Every cookie the browser keeps, as DevTools gives them (name, value, httpOnly, sameSite, secure, ...)."""
        return self.call("Storage.getCookies", {})["cookies"]

    def open(self, url, width, height=900):
        """A new tab `width` CSS pixels wide (a phone's below 600) showing `url`, loaded."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", {}, session)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600}, session)
        self.events.clear()
        answer = self.call("Page.navigate", {"url": url}, session)
        if answer.get("errorText"):
            raise BrowserError("cannot load %s: %s" % (url, answer["errorText"]))
        self._wait_for("Page.loadEventFired", session)
        page = Page(self, session, width)
        page.target = target
        return page
