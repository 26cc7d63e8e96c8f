#!/usr/bin/python3
"""The web front end in a real browser (Debian's chromium, chromedriver, python3-selenium)
against a real installation: sign in, upload a bid, see it waiting, let `tsbids --once` run
it, see it delivered with its results and chart; a viewer cannot upload; signed out nothing
is reachable. Screenshots of the main pages are kept in SHOTS.

    browser_test.py TSBIDS MKDATA MKBID INSTALL_SH WORK SHOTS
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

TSBIDS, MKDATA, MKBID, INSTALL_SH, WORK, SHOTS = sys.argv[1:7]
HOME = os.path.join(WORK, "installation")
failures = []


def check(cond, what):
    print(("ok: " if cond else "FAILED: ") + what, flush=True)
    if not cond:
        failures.append(what)


def run(args, stdin=None, **kw):
    return subprocess.run(args, input=stdin, capture_output=True, text=True, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(WORK, "config"))
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(SHOTS, exist_ok=True)
os.makedirs(WORK)
subprocess.run(["sh", INSTALL_SH, MKDATA, HOME], check=True, env=env, stdout=subprocess.DEVNULL)
for user, role in (("ann", "analyst"), ("vic", "viewer")):
    r = run([TSBIDS, "--home", HOME, "user", "add", user, "--role", role], stdin=f"{user} password\n", env=env)
    check(r.returncode == 0, f"user add {user}: {r.stderr.strip()}")
bid = os.path.join(WORK, "WEBBID.TXT")
subprocess.run([MKBID, "--lines", "300", "--seed", "7", "--out", bid], check=True, stdout=subprocess.DEVNULL)

port = free_port()
base = f"http://127.0.0.1:{port}"
server = subprocess.Popen([TSBIDS, "--home", HOME, "web", "--listen", f"127.0.0.1:{port}"], env=env,
                          stderr=subprocess.PIPE, text=True)
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        break
    except OSError:
        time.sleep(0.1)

options = webdriver.ChromeOptions()
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--window-size=1280,1000",
          f"--user-data-dir={tempfile.mkdtemp(prefix='tsbids-chromium-')}"):
    options.add_argument(a)
driver = webdriver.Chrome(options=options)
wait = WebDriverWait(driver, 30)


def shot(name):
    driver.save_screenshot(os.path.join(SHOTS, name + ".png"))


def sign_in(user):
    driver.get(base + "/signin")
    driver.find_element(By.ID, "user").send_keys(user)
    driver.find_element(By.ID, "password").send_keys(f"{user} password")
    driver.find_element(By.ID, "signin").click()
    wait.until(EC.url_contains("/jobs"))
    wait.until(EC.text_to_be_present_in_element((By.ID, "who"), user))


def sign_out():
    driver.find_element(By.ID, "signout").click()
    wait.until(EC.url_contains("/signin"))


def fetch(method, url):
    """A request from the page itself (same origin, the session's cookie), with its CSRF token."""
    return driver.execute_async_script("""
        const [method, url, done] = arguments;
        fetch('/api/session').then(r => r.json()).catch(() => ({})).then(s =>
          fetch(url, {method, headers: {'X-CSRF-Token': s.csrf || ''}, body: method === 'PUT' ? 'x' : undefined}))
          .then(r => done(r.status)).catch(e => done(String(e)));""", method, url)


try:
    # Signed out: every page leads to the sign-in page, the API answers 401.
    for page in ("/jobs", "/upload", "/results?job=X", "/audit"):
        driver.get(base + page)
        check(driver.current_url.startswith(base + "/signin"), f"signed out, {page} leads to the sign-in page")
    driver.get(base + "/api/jobs")
    check("sign in first" in driver.page_source, "signed out, /api/jobs is refused")
    shot("signin")

    sign_in("ann")
    driver.get(base + "/upload")
    driver.find_element(By.ID, "month").send_keys("1203")
    driver.find_element(By.CSS_SELECTOR, "input[name=group][value=N]").click()
    driver.find_element(By.CSS_SELECTOR, "input[name=cost][value=H]").click()
    driver.find_element(By.ID, "files").send_keys(bid)
    shot("upload")
    driver.find_element(By.ID, "send").click()
    wait.until(EC.text_to_be_present_in_element((By.ID, "upload-results"), "waiting as"))
    check("WEBBID_1203_NHR.TXT" in driver.find_element(By.ID, "upload-results").text, "the upload waits as WEBBID_1203_NHR.TXT")
    check(os.path.exists(os.path.join(HOME, "input", "WEBBID_1203_NHR.TXT")), "the job file is in the input folder")

    driver.get(base + "/jobs")
    wait.until(EC.text_to_be_present_in_element((By.ID, "waiting"), "WEBBID_1203_NHR.TXT"))
    check(True, "the jobs page shows it waiting")
    shot("jobs-waiting")

    once = run([TSBIDS, "--home", HOME, "--once"], env=env, cwd=HOME, timeout=600)
    check(once.returncode == 0, f"tsbids --once ran the job (status {once.returncode})")

    # The page reads the list again by itself (a job left the running list, or every 30 s).
    driver.refresh()
    wait.until(EC.presence_of_element_located((By.LINK_TEXT, "WEBBID")))
    shot("jobs-delivered")
    driver.find_element(By.LINK_TEXT, "WEBBID").click()
    wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#figures tbody tr td")))
    wait.until(lambda d: d.execute_script("return window.Chart && Chart.getChart('chart') ? Chart.getChart('chart').data.labels.length : 0") > 0)
    figures = driver.find_element(By.ID, "figures").text
    check("Historical" in figures, "the results page shows the historical figures")
    labels = driver.execute_script("return Chart.getChart('chart').data.labels")
    sets = driver.execute_script("return Chart.getChart('chart').data.datasets.map(d => d.label)")
    check(len(labels) > 0 and any(s.startswith("Target") for s in sets), f"the chart by lane and product against the target: {labels} {sets}")
    files = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "#files a")]
    check("WEBBIDH.dbf" in files or any(f.upper() == "WEBBIDH.DBF" for f in files), f"its deliverables are listed: {files}")
    # Sorting the groups by volume, largest first on the second click.
    heads = driver.find_elements(By.CSS_SELECTOR, "#groups th[data-key=volume]")
    if heads:
        heads[0].click()
        heads[0].click()
        check(heads[0].get_attribute("aria-sort") == "descending", "the groups sort by volume")
    shot("results")
    link = driver.find_element(By.CSS_SELECTOR, "#files a").get_attribute("href")
    status = driver.execute_async_script("fetch(arguments[0]).then(r => arguments[1](r.status))", link)
    check(status == 200, "a deliverable downloads")
    driver.get(base + "/audit")
    wait.until(EC.text_to_be_present_in_element((By.ID, "audit"), "upload"))
    shot("audit")
    sign_out()
    driver.get(base + "/jobs")
    check(driver.current_url.startswith(base + "/signin"), "after sign-out the jobs page is not reachable")

    sign_in("vic")
    nav = driver.find_element(By.ID, "nav").text
    check("Upload" not in nav, "a viewer's navigation has no Upload")
    driver.get(base + "/upload")
    wait.until(EC.text_to_be_present_in_element((By.ID, "message"), "Viewers do not upload"))
    status = fetch("PUT", "/api/upload?name=V.TXT&month=1203&group=N&cost=H&rate=1")
    check(status == 403, f"a viewer's upload is refused ({status})")
    check(not os.path.exists(os.path.join(HOME, "input", "V_1203_NHR.TXT")), "nothing of the viewer's reached the input folder")
    shot("viewer-upload")
    sign_out()
finally:
    driver.quit()
    server.terminate()
    try:
        err = server.communicate(timeout=10)[1]
    except subprocess.TimeoutExpired:
        server.kill()
        err = server.communicate()[1]
    check(server.returncode == 0, f"tsbids web ended on SIGTERM ({server.returncode}): {err.strip()[-300:]}")

print(f"screenshots in {SHOTS}")
sys.exit(1 if failures else 0)
