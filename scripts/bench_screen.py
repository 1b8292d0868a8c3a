#!/usr/bin/env python3
"""The full-screen client's screen figures from outside, on corpus mail.

Run by itself (the servers' env sourced, as scripts/bench-client.sh does):

  python3 scripts/bench_screen.py [--messages N] [--layout default|inbox] [--only a,b,...] [--keep]

or from scripts/bench_client.py, which calls `run(...)` with its own account.
The mailbox is ../shared/corpus/corpus.py mail (MIME, HTML, attachments,
threads; flags as the corpus sets them) written straight into the test
Dovecot user's maildir and indexed by a session of its own. The client is
build/larkpost under tmux at 240x70. Figures (each names what it waits for):

  keys     a cursor key (j, then k, alternating) every 25 ms while the fill
           of an empty store runs: the time from each key to the end of the
           next frame the client writes (the synchronised-update close),
           p50 / p99 and how many took over 50 ms;
  bytes    bytes written per cursor key at rest: 60 times j (it scrolls
           once the cursor is on the pane's last row), then 10 times k
           within the page; medians;
  warm     quit and start again on the filled store: the time to the first
           drawn inbox rows (a sender's name on screen);
  fresh    start on an empty store (the account's folders on the server
           full): the time to the first drawn inbox rows;
  search   "/" and a common word ("quarterly", "invoice"): the time from the
           word's last key to its results drawn; the memory after 12
           searches, its peak and at rest after;
  send     a 20 MB attachment sent from compose (the file browser, ctrl+s):
           the peak above the memory before it.
"""
import argparse
import datetime as dt
import os
import random
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_client as bc  # noqa: E402

CORPUS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "shared", "corpus", "corpus.py")
if not os.path.exists(CORPUS):
    CORPUS = "/work/shared/corpus/corpus.py"

# A drawn list row: the cursor's arrow before a sender's name.
FIRST_ROW = bc.FIRST_ROW


def _corpus():
    import importlib.util
    spec = importlib.util.spec_from_file_location("lp_corpus", CORPUS)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def seed_corpus(total, kind="default"):
    """A fresh Dovecot user holding `total` corpus messages (16 folders, or
    all in the INBOX for kind "inbox"); returns the user and its folders."""
    corpus = _corpus()
    user = bc.env("LP_TEST_ANYUSER_PREFIX") + "screenbench" + str(random.randrange(10**6))
    end = dt.datetime.fromisoformat(corpus.DEFAULT_END)
    msgs = corpus.Gen(total, user, "example.test", "1", end, "INBOX" if kind == "inbox" else None).build()
    by_folder = {}
    for m in msgs:
        by_folder.setdefault(m.folder, []).append(m)
    c = bc.imap_connect(user)
    wire = {name: corpus.imap_utf7(name) for name in by_folder}  # modified UTF-7, on the wire and on disk
    for name in by_folder:
        if name.upper() != "INBOX":
            c.create(f'"{wire[name]}"')
    c.select("INBOX", readonly=True)
    maildir = os.path.join(bc.mail_root("default"), user, "Maildir")
    st = os.stat(maildir)
    n = 0
    for name, ms in by_folder.items():
        ms.sort(key=lambda m: m.date)
        base = bc.folder_dir(maildir, "INBOX" if name.upper() == "INBOX" else wire[name], "default")
        for sub in ("cur", "new", "tmp"):
            d = os.path.join(base, sub)
            os.makedirs(d, exist_ok=True)
            while d != maildir:
                os.chown(d, st.st_uid, st.st_gid)
                d = os.path.dirname(d)
        for m in ms:
            n += 1
            flags = "".join(sorted(f for f, k in (("S", "\\Seen"), ("F", "\\Flagged")) if k in m.flags))
            p = os.path.join(base, "cur", f"{1700000000 + n}.corpus{n}.host:2,{flags}")
            with open(p, "wb") as f:
                f.write(m.raw)
            os.chown(p, st.st_uid, st.st_gid)
            t = m.date.timestamp()
            os.utime(p, (t, t))
    for name in by_folder:
        c.select(f'"{wire[name]}"', readonly=True)
    c.logout()
    return user, sorted((k, len(v)) for k, v in by_folder.items())


class PaneOutput:
    """The pane's output through a FIFO, each frame's end time-stamped."""

    END = b"\x1b[?2026l"

    def __init__(self, client):
        self.path = os.path.join(client.work, f"pane-{time.monotonic_ns()}.fifo")
        os.mkfifo(self.path)
        self.client, self.frames, self.bytes, self.stop = client, [], 0, False
        client.tmux("pipe-pane", "-t", "0", "-o", f"cat > {self.path}")
        self.fd = os.open(self.path, os.O_RDONLY)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        tail = b""
        while True:
            try:
                chunk = os.read(self.fd, 1 << 16)
            except OSError:
                return
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                self.bytes += len(chunk)
                data = tail + chunk
                k = data.count(self.END)
                self.frames.extend([now] * k)
                tail = data[-len(self.END) + 1:]

    def total(self):
        with self.lock:
            return self.bytes

    def frame_after(self, t):
        with self.lock:
            for f in self.frames:  # short lists: the run keeps them all
                if f >= t:
                    return f
        return None

    def close(self):
        self.client.tmux("pipe-pane", "-t", "0", check=False)
        self.thread.join(5)
        os.close(self.fd)


def first_rows(c, timeout=120):
    s = c.wait(lambda s: FIRST_ROW.search(s), timeout, 0.005)
    return time.monotonic() - c.t0 if s else float("nan")


def keys_during_fill(c, db_path, total, every=0.025, limit=2020):
    """Cursor keys every `every` s while the fill runs; latencies in s."""
    out = PaneOutput(c)
    sent = []
    nxt = time.monotonic()
    while len(sent) < limit and bc.cached(db_path) < total * 0.98:
        for _ in range(20):
            if len(sent) >= limit:
                break
            nxt += every
            pause = nxt - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            t = time.monotonic()
            c.keys("j" if len(sent) % 2 == 0 else "k")
            sent.append(t)
    time.sleep(2)
    lat = []
    for t in sent:
        f = out.frame_after(t)
        if f is not None:
            lat.append(f - t)
    out.close()
    return lat


def bytes_per_key(c):
    out = PaneOutput(c)
    time.sleep(0.3)

    def per_key(key, n):
        sizes = []
        for _ in range(n):
            before = out.total()
            c.keys(key)
            time.sleep(0.08)
            sizes.append(out.total() - before)
        return statistics.median(sizes)
    scroll = per_key("j", 60)
    page = per_key("k", 10)
    out.close()
    return page, scroll


def run(work, user, total, rows, only=None, kind="default"):
    """Measures into `rows` (name, client figure, goal) on the account of
    `user` holding `total` messages; `work` is a scratch directory."""
    want = (lambda k: only is None or k in only)
    bc.write_config(work, user, bc.env("LP_TEST_SMTP_PORT"), bc.imaps_port(kind))
    db_path = f"{work}/data/larkpost/mail.db"

    # The fill, with keys pressed through it.
    c = bc.Client(work, "screenfill")
    c.start()
    fresh = first_rows(c)
    c.keys("Tab")  # the list
    time.sleep(0.2)
    rows.append(("first drawn rows, fresh start", f"{fresh * 1000:.0f} ms", "< 1.5 s at 100,000"))
    if want("keys"):
        lat = sorted(keys_during_fill(c, db_path, total))
        if lat:
            p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] * 1000
            rows.append(("cursor keys during the fill (every 25 ms)",
                         f"p50 {p(0.5):.0f} ms, p99 {p(0.99):.0f} ms, {sum(1 for x in lat if x > 0.05)} of "
                         f"{len(lat)} over 50 ms", "p99 < 50 ms"))
    end = time.monotonic() + 1800
    while time.monotonic() < end and bc.cached(db_path) < total and c.alive():
        time.sleep(0.2)
    bc.wait_quiet(c)

    if want("search"):
        bc.reset_peak(c.pid)
        samp = bc.Sampler(c.pid)
        for word in ("quarterly", "invoice"):
            last = [bc.search_latency(c, word, word.capitalize(), False) for _ in range(3)]
            whole = bc.search_latency(c, word, word.capitalize(), True)
            rows.append((f"search \"{word}\": last key / whole word to results", f"{statistics.median(last) * 1000:.0f}"
                         f" / {whole * 1000:.0f} ms", "< 300 ms"))
        for word in ("report", "meeting", "budget", "travel"):
            c.keys("/")
            c.literal(word)
            c.wait(lambda s: "searching…" not in s and f"Search: {word}" in s, 120, 0.02)
            time.sleep(0.5)
            c.keys("Escape")
            c.wait(lambda s: "Search:" not in s, 30, 0.02)
        after = bc.proc_status(c.pid)
        peak = max(samp.peak, after.get("VmHWM", 0))
        samp.done()
        bc.wait_quiet(c)
        rest = bc.proc_status(c.pid)
        rows.append(("memory after 12 searches: peak / at rest", f"{peak:.0f} / {rest.get('VmRSS', 0):.0f} MB",
                     "≤ 400 / ≤ 250 MB"))
        rows.append(("  at rest", bc.mem_text(rest), ""))

    if want("bytes"):
        page, scroll = bytes_per_key(c)
        rows.append(("bytes per cursor key, 240×70: within a page / scrolling", f"{page:.0f} / {scroll:.0f} B",
                     "< 1 KB within a page"))
    c.quit()

    w = bc.Client(work, "screenwarm")
    w.start()
    warm = first_rows(w, 60)
    rows.append(("first drawn rows, warm start", f"{warm * 1000:.0f} ms", "< 0.5 s at 100,000"))
    bc.wait_quiet(w)
    if want("send"):
        bc.compose_with_attachment(w, work, "screenrcpt")
        time.sleep(0.5)
        before = bc.proc_status(w.pid).get("VmRSS", 0)
        bc.reset_peak(w.pid)
        samp = bc.Sampler(w.pid)
        ok = bc.attach_and_send(w)
        peak = max(samp.peak, bc.proc_status(w.pid).get("VmHWM", 0))
        samp.done()
        rows.append(("20 MB attachment sent from compose: peak over rest",
                     f"{peak - before:.0f} MB ({before:.0f} → {peak:.0f})" + ("" if ok else " FAILED"), "≤ 60 MB"))
    w.quit()


def from_client(work, user, total, kind="default"):
    """The screen figures on bench_client.py's account, in a directory of
    their own (a fresh store: the fill is measured again with keys)."""
    rows = []
    sub = os.path.join(work, "screen")
    os.makedirs(sub, exist_ok=True)
    run(sub, user, total, rows, None, kind)
    print("\nscreen figures (scripts/bench_screen.py):")
    for name, ours, goal in rows:
        print(f"| {name:<58} | {ours:>44} | {goal} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--layout", choices=("default", "inbox"), default="default")
    ap.add_argument("--only", help="comma-separated: keys,bytes,search,send")
    ap.add_argument("--user", help="an account seeded before (its --messages and --layout), kept afterwards")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="lp-bench-screen-")
    if a.user:
        user, folders, a.keep = a.user, [None] * (1 if a.layout == "inbox" else 16), True
    else:
        bc.log(f"seeding {a.messages} corpus messages ({a.layout})...")
        t0 = time.monotonic()
        user, folders = seed_corpus(a.messages, a.layout)
        bc.log(f"seeded {len(folders)} folders in {time.monotonic() - t0:.1f} s")
    rows = []
    run(work, user, a.messages, rows, set(a.only.split(",")) if a.only else None, a.layout)
    print(f"\n{a.messages} corpus messages, {len(folders)} folders, 240×70, load {os.getloadavg()[0]:.1f}\n")
    for name, ours, goal in rows:
        print(f"| {name:<58} | {ours:>44} | {goal} |")
    if a.keep:
        print(f"\nwork directory kept: {work}; user {user}")
    else:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(os.path.join(bc.mail_root("default"), user), ignore_errors=True)


if __name__ == "__main__":
    main()
