"""A velquor-render --serve process and a headless Chromium on its editor page, for the page's test,
its benchmark and the README's screenshot."""
import base64
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request


class Unavailable(Exception):
    """Chromium, its driver or Selenium is not installed."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """velquor-render --serve on a free port; without its access log unless asked for."""

    def __init__(self, render, *args, access_log=False):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.log = tempfile.TemporaryFile()
        quiet = [] if access_log else ["--no-access-log"]
        self.process = subprocess.Popen([render, "--serve", "127.0.0.1:%d" % self.port, *quiet, *args],
                                        stderr=self.log, stdout=subprocess.DEVNULL)
        for _ in range(200):
            try:
                if self.request("GET", "/health")[0] == 200:
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the server did not start")

    def request(self, method, path, body=None, headers=None):
        """(status, headers with lower-case names, body) of one request on a connection of its own."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def post(self, path, body):
        request = urllib.request.Request(self.url + path, data=body, method="POST")
        with urllib.request.urlopen(request, timeout=30) as r:
            return r.read()

    def stderr(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=30)
        self.log.close()
        return status


class Browser:
    def __init__(self, downloads=None, width=1200, height=900, dark=False):
        try:
            from selenium import webdriver
            from selenium.common.exceptions import WebDriverException
            from selenium.webdriver.chrome.service import Service
        except ImportError as e:
            raise Unavailable("python3-selenium is not installed (%s)" % e)
        chromium = shutil.which("chromium")
        driver = shutil.which("chromedriver")
        if not chromium or not driver:
            raise Unavailable("chromium and chromium-driver are not installed")
        self.profile = tempfile.TemporaryDirectory()
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ["--headless=new", "--disable-background-networking", "--disable-dev-shm-usage",
                     "--disable-gpu", "--no-first-run", "--window-size=%d,%d" % (width, height),
                     "--user-data-dir=" + self.profile.name]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        if dark:
            options.add_argument("--force-dark-mode")
            options.add_argument("--blink-settings=preferredColorScheme=0")
        if downloads:
            options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                      "download.prompt_for_download": False})
        self.downloads = downloads
        try:
            self.driver = webdriver.Chrome(service=Service(driver), options=options)
        except WebDriverException as e:
            self.profile.cleanup()
            raise Unavailable("Chromium does not start: %s" % str(e).splitlines()[0])
        self.driver.set_script_timeout(30)

    def quit(self):
        self.driver.quit()
        self.profile.cleanup()

    # -- the page

    def open(self, url):
        self.driver.get(url)

    def url(self):
        return self.driver.current_url

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def clear_storage(self):
        self.js("localStorage.clear()")

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def texts(self, css):
        return [e.get_attribute("textContent") for e in self.find(css)]

    def text_of(self, css):
        return self.find(css)[0].get_attribute("textContent")

    def attribute(self, css, name):
        return self.find(css)[0].get_attribute(name)

    def value(self):
        return self.js("return document.getElementById('text').value")

    def selection(self):
        return tuple(self.js("const t = document.getElementById('text'); return [t.selectionStart, t.selectionEnd]"))

    def active_id(self):
        return self.js("return document.activeElement.id")

    def element_count(self):
        """Elements outside the lists of warnings and notes, and elements other than links inside them."""
        return self.js("return [document.querySelectorAll('*:not(#report *)').length,"
                       " document.querySelectorAll('#report li *:not(a)').length]")

    def alert_shown(self):
        from selenium.common.exceptions import NoAlertPresentException
        try:
            self.driver.switch_to.alert.dismiss()
            return True
        except NoAlertPresentException:
            return False

    def wait(self, condition, what, timeout=15):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = condition()
            if value:
                return value
            time.sleep(0.01)
        raise AssertionError("timed out waiting for " + what)

    def painted(self):
        return self.js("const d = document.documentElement.dataset;"
                       "return d.sent !== undefined && d.sent === d.painted ? Number(d.sent) : 0")

    def wait_drawn(self, timeout=15):
        return self.wait(self.painted, "the picture of the text", timeout)

    def wait_value(self, expected):
        self.wait(lambda: self.value() == expected, "the text %r (it is %r)" % (expected, self.value()))

    def wait_status(self, prefix):
        self.wait(lambda: self.text_of("#status").startswith(prefix), "the status %r" % prefix)

    def wait_attribute(self, css, name):
        return self.wait(lambda: self.attribute(css, name), "%s's %s" % (css, name))

    # -- input

    def focus(self, css):
        self.js("document.querySelector(arguments[0]).focus()", css)

    def set_text(self, text):
        """The text at once, as a paste puts it: one edit."""
        self.js("const t = document.getElementById('text'); t.focus(); t.value = arguments[0];"
                "t.setSelectionRange(0, 0);"
                "t.dispatchEvent(new InputEvent('input', {inputType: 'insertFromPaste'}))", text)

    def type_text(self, text):
        """Key by key, each key an edit."""
        from selenium.webdriver.common.keys import Keys
        self.set_text("")
        box = self.find("#text")[0]
        box.send_keys(text.replace("\n", Keys.ENTER))

    def key(self, key, ctrl=False, shift=False, alt=False):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        chain = ActionChains(self.driver)
        modifiers = ([Keys.CONTROL] if ctrl else []) + ([Keys.SHIFT] if shift else []) + ([Keys.ALT] if alt else [])
        for m in modifiers:
            chain.key_down(m)
        chain.send_keys(key)
        for m in reversed(modifiers):
            chain.key_up(m)
        chain.perform()

    def put_cursor(self, offset):
        """The text cursor moved to offset by the arrow keys."""
        from selenium.webdriver.common.keys import Keys
        self.focus("#text")
        back = len(self.value()) - offset
        if back < offset:
            self.key(Keys.END, ctrl=True)
            if back:
                self.key(Keys.ARROW_LEFT * back)
            return
        self.key(Keys.HOME, ctrl=True)
        if offset:
            self.key(Keys.ARROW_RIGHT * offset)

    def go_to_text_start(self):
        self.put_cursor(0)

    def activate(self, element):
        from selenium.webdriver.common.keys import Keys
        self.js("arguments[0].focus()", element)
        element.send_keys(Keys.ENTER)

    def tab_through(self, count):
        """The controls Tab reaches from the top of the page, by id (or class)."""
        from selenium.webdriver.common.keys import Keys
        self.js("document.activeElement.blur(); window.focus()")
        reached = []
        for _ in range(count):
            self.key(Keys.TAB)
            reached.append(self.js("const e = document.activeElement;"
                                   "return e.id || (e.closest('#problems') ? 'problem' : '') ||"
                                   " (e.closest('#keys') ? 'keys' : e.tagName)"))
        return reached

    def click_picture(self, x, y):
        from selenium.webdriver.common.action_chains import ActionChains
        picture = self.find("#picture")[0]
        size = picture.size
        ActionChains(self.driver).move_to_element_with_offset(
            picture, x - size["width"] // 2, y - size["height"] // 2).click().perform()

    def paste(self, text):
        """Text pasted over the whole text, as Ctrl+A, Ctrl+V put it."""
        self.js("const t = document.getElementById('text'); t.focus(); t.select();"
                "const dt = new DataTransfer(); dt.setData('text/plain', arguments[0]);"
                "if (t.dispatchEvent(new ClipboardEvent('paste', {clipboardData: dt, bubbles: true, cancelable: true})))"
                "  document.execCommand('insertText', false, arguments[0]);", text)

    def drop_file(self, name, data):
        """A file dropped on the page, as a file manager drops one."""
        self.js("const dt = new DataTransfer();"
                "dt.items.add(new File([Uint8Array.from(atob(arguments[1]), c => c.charCodeAt(0))], arguments[0]));"
                "document.getElementById('text').dispatchEvent("
                "  new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}))",
                name, base64.b64encode(data).decode())

    def choose(self, css, value):
        from selenium.webdriver.support.ui import Select
        Select(self.find(css)[0]).select_by_value(value)

    def open_file(self, path):
        chooser = self.find("#file")[0]
        chooser.send_keys(path)

    # -- what the page shows

    def shown_picture(self):
        """The bytes of the picture the page shows (its policy keeps a script from fetching its blob: URL)."""
        encoded = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "if (!shownPicture) { done(null); return; }"
            "shownPicture.arrayBuffer().then(b => {"
            "  let s = ''; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); },"
            "  e => done(null))")
        return base64.b64decode(encoded) if encoded is not None else None

    def shown_svg(self):
        assert self.js("return shownWindow") is None, "the page shows a part of the picture"
        return self.shown_picture()

    def band(self):
        box = self.js("const b = document.getElementById('band'); if (b.hidden) return null;"
                      "return [b.offsetLeft, b.offsetTop, b.offsetWidth, b.offsetHeight]")
        return tuple(box) if box else None

    def downloaded(self, name, timeout=15):
        path = os.path.join(self.downloads, name)
        self.wait(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"), "the download " + name,
                  timeout)
        with open(path, "rb") as f:
            return f.read()

    def report(self, server, query=""):
        return json.loads(server.post("/velquor/report" + query, self.value().encode()))
