#!/usr/bin/env python3
"""The shipped client's figures from outside (run by scripts/bench-client.sh).

A fresh Dovecot user gets N generated messages written straight into its
maildir (the inbox 40%, 16 folders the rest; or all in the inbox; or, on the
Gmail-like server of tests/servers/start-layouts.sh, the inbox 40% and its
nested folders the rest beside the unselectable "[Gmail]" and "Lists"), indexed
by a session of their own. Then, in one run:
  mbsync     pulls every folder into an empty maildir (FSync off), before and
             after the client, wall time, CPU and peak memory (wait4);
  fill       build/larkpost starts under tmux at 240x70 on empty state and no
             key is pressed: the time until the store holds every message,
             its CPU, and its resident memory sampled every 100 ms (peak,
             at the end, at rest once it has been idle for 2 s);
  search     "/" and a word, for a rare word (quarterly) and a common one
             (invoice): the time from the word's last key to a screen that
             shows the word's results (no "searching…"), and from the whole
             word typed at once; beside the headless `messages search` on the
             same store; the memory after the searches and at rest after them;
  keys       bytes the client writes to the terminal per cursor key and its
             CPU per key: 60 times j in the list (it scrolls once the cursor
             is on the pane's last row), then 10 times k within the page;
  warm       quit and start again on the filled store: the time to the first
             drawn inbox page and the memory once it is quiet;
  send       a 20 MB attachment sent from compose (attached through the file
             browser, ctrl+s) and with the headless `send`: peak memory and
             what is held 5 s after.
Ratios are printed against the goals; NeoMutt is not run here: its column is
the reference figures measured before (fixed).
"""
import argparse
import imaplib
import os
import random
import shutil
import socket
import sqlite3
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(ROOT, "build", "larkpost")
WIDTH, HEIGHT = 240, 70
FOLDERS = 16
PAGE = os.sysconf("SC_PAGE_SIZE")
TICK = os.sysconf("SC_CLK_TCK")

WORDS = ("the meeting notes follow below with the figures from last week and a few questions about "
         "the schedule for next month please send your comments before friday so that we can plan "
         "travel budget review team project status update draft agenda client call summary results "
         "numbers shipping order delivery account payment reminder thanks regards").split()


def env(name):
    v = os.environ.get(name, "")
    if not v:
        sys.exit(f"bench-client: {name} is not set (source DIR/env of tests/servers/start.sh)")
    return v


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- the account --------------------------------------------------------

# The Gmail-like server of tests/servers (start-layouts.sh) for --layout
# gmail: its own port and mail directory; its folders exist for every user.
GMAIL_FOLDERS = ("Work", "Work/Projects/Larch", "Work/Reports", "Lists/dev", "Lists/announce", "Old Stuff")
# The dotted server (--layout dotted): every folder under "INBOX." with the
# separator "."; on disk each is a Maildir++ folder ".Work.Reports".
DOTTED_FOLDERS = ("INBOX.Work", "INBOX.Work.Reports", "INBOX.Lists.dev", "INBOX.Lists.announce",
                  "INBOX.Personal", "INBOX.Old-Stuff")


def imaps_port(kind):
    if kind in ("gmail", "dotted"):
        return env(f"LP_TEST_LAYOUT_{kind.upper()}_IMAPS_PORT")
    return env("LP_TEST_IMAPS_PORT")


def mail_root(kind):
    if kind in ("gmail", "dotted"):
        return env(f"LP_TEST_LAYOUT_{kind.upper()}_MAIL_DIR")
    return os.path.join(env("LP_TEST_SERVERS_DIR"), "mail")


def folder_dir(maildir, name, kind):
    if name == "INBOX":
        return maildir
    if kind == "dotted":
        return os.path.join(maildir, "." + name[len("INBOX."):])
    return os.path.join(maildir, name)


def imap_connect(user, kind="default"):
    ctx = ssl.create_default_context(cafile=env("LP_TEST_CA_FILE"))
    ctx.check_hostname = False
    c = imaplib.IMAP4_SSL(env("LP_TEST_IMAP_HOST"), int(imaps_port(kind)), ssl_context=ctx)
    c.login(user, env("LP_TEST_ANYUSER_PASS"))
    return c


def layout(total, kind):
    if kind == "inbox":
        return [("INBOX", total)]
    inbox = total * 2 // 5
    rest = total - inbox
    out = [("INBOX", inbox)]
    names = {"gmail": GMAIL_FOLDERS, "dotted": DOTTED_FOLDERS}.get(kind, [f"Folder{f}" for f in range(1, FOLDERS + 1)])
    for i, name in enumerate(names):
        out.append((name, rest // len(names) + (1 if i < rest % len(names) else 0)))
    return out


def message(rng, folder, i):
    """A message; one in 500 is a quarterly report, one in 12 an invoice."""
    if i % 500 == 7:
        subject = f"Quarterly report {i}"
    elif i % 12 == 5:
        subject = f"Invoice {i} for {rng.choice(WORDS)}"
    else:
        subject = f"{folder} {rng.choice(WORDS)} {rng.choice(WORDS)} {i}"
    sender = i % 97
    body_words = [rng.choice(WORDS) for _ in range(200)]
    lines = [" ".join(body_words[k:k + 12]) for k in range(0, len(body_words), 12)]
    return ("From: Sender {0} <s{0}@example.test>\r\nTo: bench@example.test\r\nSubject: {1}\r\n"
            "Message-ID: <{2}.{3}@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{4}\r\n").format(
                sender, subject, folder.replace("/", "-").replace(" ", "-"), i, "\r\n".join(lines)).encode()


def seed(total, kind):
    user = env("LP_TEST_ANYUSER_PREFIX") + "clientbench" + str(random.randrange(10**6))
    folders = layout(total, kind)
    c = imap_connect(user, kind)
    for name, _ in folders:
        if name != "INBOX" and kind != "gmail":
            c.create(name)
    c.select("INBOX", readonly=True)
    maildir = os.path.join(mail_root(kind), user, "Maildir")
    st = os.stat(maildir)
    rng = random.Random(67)
    now = time.time()
    n = 0
    for name, count in folders:
        cur = os.path.join(folder_dir(maildir, name, kind), "cur")
        for sub in ("cur", "new", "tmp"):
            d = os.path.join(os.path.dirname(cur), sub)
            os.makedirs(d, exist_ok=True)
            # Every folder made here belongs to the mail user, parents too.
            while d != maildir:
                os.chown(d, st.st_uid, st.st_gid)
                d = os.path.dirname(d)
        for i in range(count):
            n += 1
            seen = "S" if n % 4 else ""
            p = os.path.join(cur, f"{1700000000 + n}.bench{n}.host:2,{seen}")
            with open(p, "wb") as f:
                f.write(message(rng, name, n))
            os.chown(p, st.st_uid, st.st_gid)
            arrived = now - 3600 * (24 + count - i)
            os.utime(p, (arrived, arrived))
    # Dovecot indexes the files on the first open of each folder; a session
    # of its own does that so that neither side pays for it.
    for name, _ in folders:
        c.select(f'"{name}"', readonly=True)
    c.logout()
    return user, folders


# ---- processes ----------------------------------------------------------

def proc_status(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                k, _, v = line.partition(":")
                if k in ("VmRSS", "VmHWM", "RssAnon", "RssFile", "RssShmem"):
                    out[k] = int(v.split()[0]) / 1024.0
    except OSError:
        pass
    return out


def proc_cpu(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


class Sampler:
    """The resident set of a process every 100 ms."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0.0, False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            s = proc_status(self.pid)
            self.peak = max(self.peak, s.get("VmRSS", 0))
            time.sleep(0.1)

    def reset(self):
        self.peak = proc_status(self.pid).get("VmRSS", 0)

    def done(self):
        self.stop = True
        self.thread.join()


def timed_run(argv, **kw):
    """Wall seconds, CPU seconds and peak resident MB of a child process."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, **kw)
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - t0
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0, p.returncode


def mbsync(user, work, kind):
    if not shutil.which("mbsync"):
        return None
    local = os.path.join(work, "mbsync-" + str(time.monotonic_ns()))
    os.makedirs(local)
    conf = os.path.join(work, "mbsyncrc")
    with open(conf, "w") as f:
        f.write(f"FSync no\n\nIMAPAccount bench\nHost localhost\nPort {imaps_port(kind)}\nUser {user}\n"
                f"Pass {env('LP_TEST_ANYUSER_PASS')}\nSSLType IMAPS\nCertificateFile {env('LP_TEST_CA_FILE')}\n\n"
                "IMAPStore remote\nAccount bench\n\n"
                f"MaildirStore local\nPath {local}/\nInbox {local}/INBOX\nSubFolders Verbatim\n\n"
                "Channel all\nFar :remote:\nNear :local:\nPatterns *\nSync Pull New\nCreate Near\n"
                "Expunge None\nSyncState *\n")
    r = timed_run(["mbsync", "-q", "-c", conf, "all"], stdout=subprocess.DEVNULL)
    shutil.rmtree(local, ignore_errors=True)
    return r


# ---- the client under tmux -------------------------------------------------

class Client:
    def __init__(self, work, name):
        self.work, self.sock = work, f"lp-bench-client-{os.getpid()}-{name}"
        self.env = {
            "XDG_CONFIG_HOME": f"{work}/cfg", "XDG_DATA_HOME": f"{work}/data", "XDG_STATE_HOME": f"{work}/state",
            "HOME": f"{work}/home", "LARKPOST_DISABLE_KEYRING": "1", "LARKPOST_EXTRA_CA_FILE": env("LP_TEST_CA_FILE"),
        }
        self.pid = 0

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.sock, *args], check=check, capture_output=True, text=True).stdout

    def start(self):
        assigns = " ".join(f"{k}={v}" for k, v in self.env.items())
        cmd = f"exec env {assigns} {BINARY} 2>>{self.work}/stderr"
        self.t0 = time.monotonic()
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT), cmd)
        self.tmux("set-option", "-g", "remain-on-exit", "on", check=False)
        self.pid = int(self.tmux("display-message", "-p", "-t", "0", "#{pane_pid}").strip())

    def capture(self):
        return self.tmux("capture-pane", "-p", "-t", "0", check=False)

    def keys(self, *k):
        self.tmux("send-keys", "-t", "0", *k)

    def literal(self, text):
        self.tmux("send-keys", "-t", "0", "-l", text)

    def wait(self, pred, timeout=60.0, poll=0.005):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            s = self.capture()
            if pred(s):
                return s
            time.sleep(poll)
        return None

    def alive(self):
        return os.path.exists(f"/proc/{self.pid}") and "zombie" not in open(f"/proc/{self.pid}/status").read()

    def quit(self):
        self.keys("q")
        self.wait(lambda s: "quit lark?" in s, 10)
        self.keys("y")
        end = time.monotonic() + 60
        while time.monotonic() < end and self.alive():
            time.sleep(0.05)
        self.tmux("kill-server", check=False)


def write_config(work, user, rcpt_port, kind="default"):
    os.makedirs(f"{work}/cfg/larkpost", mode=0o700, exist_ok=True)
    os.makedirs(f"{work}/home", exist_ok=True)
    with open(f"{work}/cfg/larkpost/config.toml", "w") as f:
        f.write("[updates]\ncheck_on_startup = false\n\n[display]\nsend_delay_seconds = 0\n\n"
                f"[[account]]\nid = \"bench\"\nname = \"Bench\"\nprovider = \"Custom\"\nauth_method = \"password\"\n"
                f"sync_minutes = 30\nuser = \"{user}\"\npassword = \"{env('LP_TEST_ANYUSER_PASS')}\"\n"
                f"from = \"Bench <{user}@example.test>\"\nimap_host = \"127.0.0.1\"\n"
                f"imap_port = {imaps_port(kind)}\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\n"
                f"smtp_port = {rcpt_port}\nsmtp_tls = true\n")
    os.chmod(f"{work}/cfg/larkpost/config.toml", 0o600)


def cached(db_path):
    if not os.path.exists(db_path):
        return 0
    try:
        con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=1)
        try:
            return con.execute("SELECT count(*) FROM messages").fetchone()[0]
        finally:
            con.close()
    except sqlite3.Error:
        return 0


FILL_STATUS = ("messages cached", "fetching all mail", "syncing...")


def wait_quiet(c, seconds=2.0, timeout=120.0):
    """Until the client has used no CPU for `seconds` and shows no fill status."""
    end = time.monotonic() + timeout
    last, since = proc_cpu(c.pid), time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.25)
        now = proc_cpu(c.pid)
        if now - last > 0.02 or any(w in c.capture() for w in FILL_STATUS):
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            return True
    return False


def mem_text(s):
    return (f"{s.get('VmRSS', 0):.0f} MB ({s.get('RssAnon', 0):.0f} anonymous, "
            f"{s.get('RssFile', 0) + s.get('RssShmem', 0):.0f} file-backed)")


def search_latency(c, word, shown, whole):
    """Seconds from the key (the last letter, or the whole word at once) to
    the word's results drawn."""
    c.keys("/")
    c.wait(lambda s: "Search:" in s, 10)
    if not whole:
        c.literal(word[:-1])
        c.wait(lambda s: f"Search: {word[:-1]}" in s and "searching…" not in s, 120, 0.02)
        time.sleep(0.3)
    t0 = time.monotonic()
    c.literal(word[-1] if not whole else word)
    s = c.wait(lambda s: f"Search: {word}" in s and "searching…" not in s and shown in s, 120, 0.002)
    took = time.monotonic() - t0
    c.keys("Escape")
    c.wait(lambda s: "Search:" not in s, 30, 0.02)
    return took if s else float("nan")


def headless_search(c, word):
    runs = []
    for _ in range(3):
        t0 = time.monotonic()
        subprocess.run([BINARY, "messages", "search", word], env={**os.environ, **c.env}, capture_output=True)
        runs.append(time.monotonic() - t0)
    return statistics.median(runs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--layout", choices=("default", "inbox", "gmail", "dotted"), default="default")
    ap.add_argument("--skip-send", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="lp-bench-client-")
    log(f"seeding {a.messages} messages ({a.layout} layout)...")
    t0 = time.monotonic()
    user, folders = seed(a.messages, a.layout)
    log(f"seeded in {time.monotonic() - t0:.1f} s")
    rows = []
    mb1 = mbsync(user, work, a.layout)

    write_config(work, user, env("LP_TEST_SMTP_PORT"), a.layout)
    c = Client(work, "fill")
    db_path = f"{work}/data/larkpost/mail.db"
    log("fill: the client starts, no key pressed...")
    c.start()
    samp = Sampler(c.pid)
    fill_wall = None
    end = time.monotonic() + 1800
    while time.monotonic() < end and c.alive():
        if cached(db_path) >= a.messages:
            fill_wall = time.monotonic() - c.t0
            break
        time.sleep(0.1)
    fill_cpu = proc_cpu(c.pid)
    fill_peak = samp.peak
    at_fill = proc_status(c.pid)
    wait_quiet(c)
    rest = proc_status(c.pid)
    mb2 = mbsync(user, work, a.layout)
    log(f"fill: {fill_wall} s, cached {cached(db_path)}")

    # Searches.
    c.keys("Tab")  # the list
    time.sleep(0.3)
    reset_peak(c.pid)
    samp.reset()
    searches = {}
    for word, shown in (("quarterly", "Quarterly report"), ("invoice", "Invoice ")):
        last = [search_latency(c, word, shown, False) for _ in range(3)]
        whole = search_latency(c, word, shown, True)
        searches[word] = (statistics.median(last), whole, headless_search(c, word))
    for word in ("report", "meeting", "Sender 5", "budget"):
        c.keys("/")
        c.literal(word)
        c.wait(lambda s: "searching…" not in s and f"Search: {word}" in s, 120, 0.02)
        time.sleep(0.5)
        if word != "budget":
            c.keys("Escape")
            c.wait(lambda s: "Search:" not in s, 30, 0.02)
    after_searches = proc_status(c.pid)
    search_peak = max(samp.peak, after_searches.get("VmHWM", 0))
    c.keys("Escape")
    wait_quiet(c)
    rest_after_searches = proc_status(c.pid)

    # Bytes per cursor key in the inbox's list.
    out_path = f"{work}/pane.out"
    c.tmux("pipe-pane", "-t", "0", "-o", f"cat >> {out_path}")
    time.sleep(0.3)
    open(out_path, "a").close()
    def per_key(key, n):
        sizes, cpu0 = [], proc_cpu(c.pid)
        for _ in range(n):
            before = os.path.getsize(out_path)
            c.keys(key)
            time.sleep(0.06)
            sizes.append(os.path.getsize(out_path) - before)
        return statistics.median(sizes), (proc_cpu(c.pid) - cpu0) / n
    # Down through the list (it scrolls once the cursor reaches the pane's
    # last row), then up within the page the cursor ends on.
    key_bytes, key_cpu = per_key("j", 60)
    page_bytes, page_cpu = per_key("k", 10)
    c.tmux("pipe-pane", "-t", "0", check=False)
    c.quit()
    samp.done()

    # Warm start.
    w = Client(work, "warm")
    w.start()
    wsamp = Sampler(w.pid)
    first = w.wait(lambda s: "INBOX" in s and ("Sender " in s), 60, 0.005)
    warm_first = time.monotonic() - w.t0 if first else float("nan")
    wait_quiet(w)
    warm = proc_status(w.pid)

    send = {}
    if not a.skip_send:
        big = f"{work}/home/attachment.bin"
        with open(big, "wb") as f:
            f.write(os.urandom(20 * 1024 * 1024))
        rcpt = env("LP_TEST_ANYUSER_PREFIX") + "clientrcpt" + str(random.randrange(10**6))
        w.keys("c")
        w.wait(lambda s: "larkpost · compose" in s, 10)
        w.literal(f"{rcpt}@example.test")
        w.keys("Tab", "Tab", "Tab")
        w.literal("The figures")
        w.keys("Tab")
        w.literal("Attached.")
        w.wait(lambda s: "Attached." in s, 10)
        before = proc_status(w.pid)
        reset_peak(w.pid)
        wsamp.reset()
        w.keys("M-f")
        w.wait(lambda s: "attachment.bin" in s, 10)
        w.keys("Down", "Enter")
        w.wait(lambda s: "attachment.bin" in s and "open/attach" not in s, 30)
        time.sleep(0.5)
        w.keys("C-s")
        ok = w.wait(lambda s: "message sent" in s, 120, 0.05)
        peak = max(wsamp.peak, proc_status(w.pid).get("VmHWM", 0))
        time.sleep(5)
        held = proc_status(w.pid)
        send["full"] = (before.get("VmRSS", 0), peak, held, bool(ok))
        wall, cpu, maxrss, rc = timed_run(
            [BINARY, "send", "--account", "bench", "--to", f"{rcpt}@example.test", "--subject", "The figures",
             "--body", "Attached.", "--attach", big, "--yes", "--send-now", "--no-interactive"],
            env={**os.environ, **w.env}, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        send["headless"] = (maxrss, wall, rc)
    w.quit()
    wsamp.done()

    # ---- the table ----
    def ratio(x, y):
        return f"{x / y:.2f}×" if y else "—"

    mbs = [m for m in (mb1, mb2) if m]
    mb_wall = min(m[0] for m in mbs) if mbs else 0
    print(f"\n{a.messages} messages, {len(folders)} folders ({a.layout} layout), 240×70, "
          f"load {os.getloadavg()[0]:.1f}; mbsync runs: " +
          (", ".join(f"{m[0]:.2f} s wall {m[1]:.2f} CPU-s {m[2]:.0f} MB" for m in mbs) or "not installed"))
    print("NeoMutt: not run here; its column is the earlier measurement (fixed reference).\n")
    print(f"| {'figure':<52} | {'client':>24} | {'reference':>28} | {'ratio':>7} | goal |")
    print(f"|{'-' * 54}|{'-' * 26}|{'-' * 30}|{'-' * 9}|------|")

    def row(name, ours, ref, r, goal):
        print(f"| {name:<52} | {ours:>24} | {ref:>28} | {r:>7} | {goal} |")

    goal_fill = "≤ 1.5× mbsync" if a.messages <= 10000 else "≤ 2× mbsync"
    if fill_wall:
        row("every message cached (wall)", f"{fill_wall:.2f} s", f"mbsync {mb_wall:.2f} s", ratio(fill_wall, mb_wall),
            goal_fill)
        row("  its CPU", f"{fill_cpu:.2f} CPU-s", f"mbsync {min(m[1] for m in mbs) if mbs else 0:.2f} CPU-s", "", "")
    else:
        row("every message cached (wall)", "did not finish", "", "", goal_fill)
    row("resident memory, peak through the fill", f"{max(fill_peak, at_fill.get('VmHWM', 0)):.0f} MB",
        "NeoMutt 91 MB", ratio(max(fill_peak, at_fill.get('VmHWM', 0)), 91), "≤ 400 MB peak")
    row("resident memory at rest after the fill", mem_text(rest), "NeoMutt 91 MB",
        ratio(rest.get("VmRSS", 0), 91), "≤ 250 MB")
    row("resident memory after 12 searches", mem_text(after_searches), "NeoMutt 91 MB",
        ratio(after_searches.get("VmRSS", 0), 91), "≤ 400 MB")
    row("  peak during the searches", f"{search_peak:.0f} MB", "", "", "≤ 400 MB")
    row("resident memory at rest after the searches", mem_text(rest_after_searches), "NeoMutt 91 MB",
        ratio(rest_after_searches.get("VmRSS", 0), 91), "≤ 250 MB")
    row("resident memory at a warm start (quiet)", mem_text(warm), "NeoMutt 91 MB", ratio(warm.get("VmRSS", 0), 91),
        "≤ 250 MB")
    row("first drawn inbox page at a warm start", f"{warm_first * 1000:.0f} ms", "", "", "")
    goal_search = 0.3 if a.messages > 10000 else 0.15
    for word, (last, whole, headless) in searches.items():
        row(f"search \"{word}\": last key to first drawn results", f"{last * 1000:.0f} ms",
            f"headless {headless * 1000:.0f} ms", ratio(last, goal_search), f"≤ {goal_search * 1000:.0f} ms")
        row(f"search \"{word}\": whole word typed at once", f"{whole * 1000:.0f} ms", "", "", "")
    row("bytes per cursor key (j, median), 240×70", f"{key_bytes:.0f} B", "NeoMutt 409 B", ratio(key_bytes, 409),
        "≤ 2× NeoMutt")
    row("  CPU per cursor key (j)", f"{key_cpu * 1000:.2f} ms", "NeoMutt 2.96 ms", ratio(key_cpu, 0.00296), "")
    row("bytes per cursor key within the page (k, median)", f"{page_bytes:.0f} B", "NeoMutt 409 B",
        ratio(page_bytes, 409), "≤ 2× NeoMutt")
    row("  CPU per cursor key (k)", f"{page_cpu * 1000:.2f} ms", "NeoMutt 2.96 ms", ratio(page_cpu, 0.00296), "")
    if "full" in send:
        before, peak, held, ok = send["full"]
        row("send a 20 MB attachment, full-screen: peak", f"{peak:.0f} MB (from {before:.0f})" + ("" if ok else " FAILED"),
            "NeoMutt 15.5 MB", ratio(peak - before, 20), "≤ 3× (60 MB) over")
        row("  held 5 s after", mem_text(held), "", ratio(held.get("VmRSS", 0) - before, 20), "given back")
        maxrss, wall, rc = send["headless"]
        row("send a 20 MB attachment, headless: peak", f"{maxrss:.0f} MB" + ("" if rc == 0 else f" (exit {rc})"),
            "NeoMutt 15.5 MB", ratio(maxrss, 20), "≤ 3× (60 MB)")
    if os.environ.get("LP_BENCH_SCREEN"): __import__("bench_screen").from_client(work, user, a.messages, a.layout)
    if a.keep:
        print(f"\nwork directory kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(os.path.join(mail_root(a.layout), user), ignore_errors=True)


if __name__ == "__main__":
    main()
