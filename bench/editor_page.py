#!/usr/bin/env python3
"""Times the editor page of velquor-render --serve in a headless Chromium.

usage: editor_page.py VELQUOR_RENDER [--keys N] [--screenshot FILE]

first paint: from the navigation to the page's first contentful paint, and to the first picture
    painted, with the browser's cache empty and warm;
key to picture: from a key's keydown to just after the frame that shows its picture (the page's
    own figure), for the example document and for 1,000 rows, typing at the end of the first row
    (each key a new text, drawn anew);
baselines: the first paint of a page of one line of text from a data: URL; the two requests a key makes (POST /velquor/svg and /velquor/report, in parallel) from
    a plain HTTP client on a kept connection, the same texts.
--screenshot writes the page with the example document, the text cursor in a cell, for the README.
"""
import argparse
import http.client
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "server"))
from browser import Browser, Server, Unavailable  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = open(os.path.join(HERE, "..", "examples", "spi.vqd"), encoding="cp1252").read().replace("\r\n", "\n")


def rows(count):
    kinds = ["~_~_~_~_~_~_~_~_~_~_~_~_", "__/~~~~\\____/~~~~\\_____", "--<A0*A1*A2*A3>---<D*E>--", "~~~|__~~__~~__~~__~~"]
    return "".join("sig%04d =%s\n" % (i, kinds[i % len(kinds)]) for i in range(count))


def summary(values):
    values = sorted(values)
    return "median %6.1f ms  p90 %6.1f ms  min %6.1f ms" % (
        statistics.median(values), values[int(len(values) * 0.9)], values[0])


def baseline(server, text, count):
    """Both requests of a key, from a client that keeps its connections."""
    host, port = server.url.split("//")[1].split(":")
    connections = [http.client.HTTPConnection(host, int(port)) for _ in range(2)]
    times = []
    body = text.encode()
    for i in range(count):
        variant = body.replace(b"=", b"=" + b"~_"[i % 2:i % 2 + 1] * (i + 1), 1)  # a new text, as a key makes
        start = time.perf_counter()
        results = [None, None]

        def one(k, path):
            connections[k].request("POST", path, body=variant, headers={"Content-Type": "text/plain"})
            results[k] = connections[k].getresponse().read()

        threads = [threading.Thread(target=one, args=(k, p)) for k, p in enumerate(["/velquor/svg", "/velquor/report"])]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        times.append((time.perf_counter() - start) * 1000)
    for c in connections:
        c.close()
    return times


def first_paint(browser, url):
    browser.open(url)
    browser.wait_drawn()
    return browser.wait(lambda: browser.js(
        "const p = performance.getEntriesByName('first-contentful-paint')[0];"
        "return p && [p.startTime, keyTime + Number(document.getElementById('status').dataset.keyMs)]"),
        "the first paint")


def key_to_picture(browser, text, count):
    browser.set_text(text)
    browser.wait_drawn()
    # The end of the first row: a key there changes one row of the diagram.
    first_row = next(i for i, line in enumerate(text.split("\n")) if "=" in line and not line.startswith("#"))
    offset = sum(len(line) + 1 for line in text.split("\n")[:first_row + 1]) - 1
    browser.js("const t = document.getElementById('text'); t.focus(); t.setSelectionRange(arguments[0], arguments[0])",
               offset)
    box = browser.find("#text")[0]
    times = []
    for i in range(count):
        # A new text each key, so that each is drawn rather than found in the server's cache.
        before = browser.painted()
        box.send_keys("~" if i % 2 == 0 else "_")
        browser.wait(lambda: browser.painted() > before, "the picture of the key")
        times.append(float(browser.attribute("#status", "data-key-ms")))
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("render")
    parser.add_argument("--keys", type=int, default=60)
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    server = Server(args.render)
    try:
        browser = Browser(width=1100, height=700)
    except Unavailable as e:
        server.stop()
        print("SKIP: %s" % e)
        return 77
    try:
        url = server.url + "/"
        browser.open(url)
        browser.clear_storage()
        if args.screenshot:
            browser.open(url)
            browser.wait_drawn()
            browser.set_text(EXAMPLE + "DONE =~~~~~\\___<ready\n")  # and a warning to show
            browser.wait_drawn()
            lines = EXAMPLE.split("\n")
            browser.put_cursor(sum(len(line) + 1 for line in lines[:4]) + len("SCLK =____~_~_"))
            time.sleep(0.2)
            browser.driver.save_screenshot(args.screenshot)
            print("wrote", args.screenshot)
            return 0
        browser.js("localStorage.clear()")
        cold = []
        warm = []
        for i in range(10):
            browser.driver.execute_cdp_cmd("Network.clearBrowserCache", {})
            cold.append(first_paint(browser, url + "?%d" % i))
            browser.js("localStorage.clear()")
            warm.append(first_paint(browser, url))
            browser.js("localStorage.clear()")
        # The browser's own cost of a page: a line of text from a data: URL, no server, no script.
        plain_page = []
        for _ in range(10):
            browser.open("data:text/html,<!DOCTYPE html><title>x</title><p>Velquor</p>")
            plain_page.append(browser.wait(lambda: browser.js(
                "const p = performance.getEntriesByName('first-contentful-paint')[0]; return p && p.startTime"),
                "the first paint"))
        print("baseline page, first contentful paint " + summary(plain_page))
        print("first contentful paint, cache empty   " + summary([c[0] for c in cold]))
        print("first picture painted, cache empty    " + summary([c[1] for c in cold]))
        print("first contentful paint, cache warm    " + summary([w[0] for w in warm]))
        print("first picture painted, cache warm     " + summary([w[1] for w in warm]))
        browser.open(url)
        browser.wait_drawn()
        for label, text in (("example document", EXAMPLE), ("1,000 rows", rows(1000))):
            page = key_to_picture(browser, text, args.keys)
            plain = baseline(server, text, args.keys)
            print("key to picture, %-17s    %s" % (label, summary(page)))
            print("baseline requests, %-17s %s  (page/baseline %.1fx by the medians)" % (
                label, summary(plain), statistics.median(page) / statistics.median(plain)))
    finally:
        browser.quit()
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
