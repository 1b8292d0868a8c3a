#!/usr/bin/env python3
"""The shipped client's figures from outside (run by scripts/bench-client.sh).

The mail: by default the realistic corpus of ../shared/corpus/corpus.py (MIME
alternatives, HTML, attachments, encoded words, threads, 16 folders or one
INBOX; --corpus names another copy), APPENDed to a fresh Dovecot user with its
flags and dates; --data plain keeps the older 200-word plain messages written
straight into the maildir (the inbox 40%, 16 folders the rest; or all in the
inbox; or the Gmail-like and dotted layouts of tests/servers/start-layouts.sh).
The newest --catch-up messages (2,000) are held back for the catch-up below.

Then, in one run, for each round trip of --rtt (0 ms, and through a proxy of
this script that holds every chunk for half the round trip each way):
  mbsync     pulls every folder into an empty maildir (FSync off), before and
             after the client, wall time, CPU and peak memory (wait4);
  fill       build/larkpost starts under tmux at 240x70 on empty state and no
             key is pressed: the time until the store holds every message,
             its CPU, and its resident memory sampled every 100 ms (peak, at
             the end, at rest once it has been idle for 2 s), with what of it
             is the store's mapped file and what anonymous (smaps);
and on the direct link only:
  screen     the full-screen figures (search, keys, warm start, the 20 MB
             attachment): scripts/bench_screen.py when present (its
             `measure(ctx)` gives rows), else the built-in ones below;
  check      the store copied elsewhere (its file identity changes) and a
             first headless command on it: it checks the whole file; time
             and peak memory, beside the same command on the original;
  catch-up   the client quits, the held-back messages are APPENDed, and it
             starts again: the time until the store holds them all, beside
             mbsync's second run on its kept maildir.
Ratios are against mbsync of the same run; NeoMutt is not run here: its
column is the reference figures measured before (fixed).
"""
import argparse
import datetime as dt
import imaplib
import importlib.util
import os
import random
import re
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
from collections import deque

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.environ.get("LP_BENCH_BINARY") or os.path.join(ROOT, "build", "larkpost")
CORPUS = os.path.join(os.path.dirname(ROOT), "shared", "corpus", "corpus.py")
WIDTH, HEIGHT = 240, 70
FOLDERS = 16
PAGE = os.sysconf("SC_PAGE_SIZE")
TICK = os.sysconf("SC_CLK_TCK")

WORDS = ("the meeting notes follow below with the figures from last week and a few questions about "
         "the schedule for next month please send your comments before friday so that we can plan "
         "travel budget review team project status update draft agenda client call summary results "
         "numbers shipping order delivery account payment reminder thanks regards").split()

# The full-screen figures, when scripts/bench_screen.py is there: its
# measure(ctx) gets the filled client still running and quiet (ctx keys:
# client, sampler, work, db, binary, messages, skip_send, user, env, ratio)
# and returns the table's rows as (figure, client, reference, ratio, goal);
# it quits the client when done (else this script does).
try:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import bench_screen
except ImportError:
    bench_screen = None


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


def message(rng, folder, i, minute=0):
    """A plain message; one in 500 is a quarterly report, one in 12 an invoice."""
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
            "Message-ID: <{2}.{3}@example.test>\r\nDate: Mon, 14 Dec 2026 10:{5:02d}:00 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{4}\r\n").format(
                sender, subject, folder.replace("/", "-").replace(" ", "-"), i, "\r\n".join(lines), minute).encode()


def new_user():
    return env("LP_TEST_ANYUSER_PREFIX") + "clientbench" + str(random.randrange(10**6))


def seed_plain(total, kind, held):
    """Plain messages straight into the maildir; `held` more kept back as
    (folder, flags, date, bytes) for the catch-up."""
    user = new_user()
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
    later = [(folders[k % len(folders)][0], "", time.strftime("%d-%b-%Y %H:%M:%S +0000", time.gmtime(now)),
              message(rng, folders[k % len(folders)][0], total + k + 1, k % 60)) for k in range(held)]
    return user, [name for name, _ in folders], later


def load_corpus(path):
    spec = importlib.util.spec_from_file_location("lp_bench_corpus", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


class CorpusServer:
    """APPENDs corpus messages over IMAPS with the corpus' own client."""

    def __init__(self, mod, user):
        self.mod, self.user = mod, user
        self.made = set()

    def append(self, items):
        mod = self.mod
        c = mod.IMAP(env("LP_TEST_IMAP_HOST"), int(env("LP_TEST_IMAPS_PORT")), "imaps", env("LP_TEST_CA_FILE"))
        c.login(self.user, env("LP_TEST_ANYUSER_PASS"))
        by_folder = {}
        for folder, flags, idate, raw in items:
            by_folder.setdefault(folder, []).append((flags, idate, raw))
        for folder, batch in sorted(by_folder.items()):
            wire = mod.imap_utf7(folder).encode()
            if folder.upper() != "INBOX" and folder not in self.made:
                c.command([b"CREATE ", c.quote(wire)], check=False)
                self.made.add(folder)
            for k in range(0, len(batch), 400):
                c.append_many(c.quote(wire), batch[k:k + 400])
        c.logout()


def seed_corpus(total, kind, held, path):
    """The corpus' first `total` messages by date on the server, the
    newest `held` kept back for the catch-up."""
    mod = load_corpus(path)
    user = new_user()
    end = dt.datetime.fromisoformat(mod.DEFAULT_END)
    msgs = mod.Gen(total + held, user, "example.test", "1", end, "INBOX" if kind == "inbox" else None).build()
    msgs.sort(key=lambda m: (m.date.astimezone(dt.timezone.utc), m.msgid))
    items = [(m.folder, " ".join(m.flags), mod.imap_date(m.date), m.raw) for m in msgs]
    server = CorpusServer(mod, user)
    server.append(items[:total])
    folders = sorted({i[0] for i in items[:total]})
    later = items[total:]
    kb = sum(len(i[3]) for i in items[:total]) / max(total, 1) / 1024
    log(f"corpus: {total} messages, {kb:.1f} KB a message, {len(folders)} folders")
    return user, folders, later, server


# ---- a link with a round trip of its own ---------------------------------

class DelayProxy:
    """A TCP proxy on 127.0.0.1 that holds every chunk for half the round
    trip in each direction, so that every exchange pays `rtt_ms` more; it
    keeps each direction's order and does not limit the bandwidth."""

    def __init__(self, port, rtt_ms):
        self.target, self.delay = ("127.0.0.1", int(port)), rtt_ms / 2000.0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.stopped = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopped:
            try:
                a, _ = self.sock.accept()
            except OSError:
                return
            try:
                b = socket.create_connection(self.target)
            except OSError:
                a.close()
                continue
            for s in (a, b):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.pipe(a, b)
            self.pipe(b, a)

    def pipe(self, src, dst):
        q, cv = deque(), threading.Condition()

        def reader():
            while True:
                try:
                    data = src.recv(1 << 16)
                except OSError:
                    data = b""
                with cv:
                    q.append((time.monotonic() + self.delay, data))
                    cv.notify()
                if not data:
                    return

        def writer():
            while True:
                with cv:
                    while not q:
                        cv.wait()
                    due, data = q.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                try:
                    if not data:
                        dst.shutdown(socket.SHUT_WR)
                        return
                    dst.sendall(data)
                except OSError:
                    src.close()
                    return

        threading.Thread(target=reader, daemon=True).start()
        threading.Thread(target=writer, daemon=True).start()

    def close(self):
        self.stopped = True
        self.sock.close()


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


def store_mapped(pid, db_path):
    """MB of the store's file resident through its memory maps (SQLite's
    mmap) and of its -shm index, from /proc/PID/smaps."""
    out, current = {"db": 0.0, "shm": 0.0}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 6 and "-" in parts[0] and ":" in parts[3]:
                    path = parts[5]
                    current = "db" if path == db_path else "shm" if path == db_path + "-shm" else None
                elif current and parts and parts[0] == "Rss:":
                    # Each connection maps the file: the largest map, as the
                    # maps share their pages.
                    out[current] = max(out[current], int(parts[1]) / 1024.0)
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


def thread_cpu(pid):
    """CPU seconds of the running threads: the main (event and drawing)
    thread, the store's writer ("lp-store") and the rest. Threads that
    ended are in the process's total only."""
    out = {"main": 0.0, "store": 0.0, "other": 0.0}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICK
        out["main" if tid == str(pid) else "store" if name == "lp-store" else "other"] += cpu
    return out


def compose_with_attachment(w, work, who):
    """Writes a 20 MB attachment into the client's home and opens compose on
    the running client `w` with a recipient, subject and body typed in;
    gives the attachment's path (the caller attaches it through the file
    picker)."""
    big = f"{work}/home/attachment.bin"
    with open(big, "wb") as f:
        f.write(os.urandom(20 * 1024 * 1024))
    rcpt = env("LP_TEST_ANYUSER_PREFIX") + who + str(random.randrange(10**6))
    w.keys("c")
    w.wait(lambda s: "larkpost · compose" in s, 10)
    w.literal(f"{rcpt}@example.test")
    w.keys("Tab", "Tab", "Tab")
    w.literal("The figures")
    w.keys("Tab")
    w.literal("Attached.")
    w.wait(lambda s: "Attached." in s, 10)
    return big


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


class Sampler:
    """The resident set of a process every 100 ms. Given the store's path,
    it also keeps what the resident set was made of at its highest sample
    (`at_peak`: the status fields and the store's maps)."""

    def __init__(self, pid, db_path=None):
        self.pid, self.peak, self.stop, self.db_path = pid, 0.0, False, db_path
        self.at_peak, self.mapped_at_peak = {}, None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            s = proc_status(self.pid)
            if s.get("VmRSS", 0) > self.peak:
                self.peak, self.at_peak = s.get("VmRSS", 0), s
                if self.db_path:
                    self.mapped_at_peak = store_mapped(self.pid, self.db_path)
            time.sleep(0.1)

    def reset(self):
        self.at_peak = proc_status(self.pid)
        self.peak = self.at_peak.get("VmRSS", 0)
        self.mapped_at_peak = store_mapped(self.pid, self.db_path) if self.db_path else None

    def done(self):
        self.stop = True
        self.thread.join()


def timed_run(argv, env=None, quiet_out=True, quiet_err=False):
    """Wall seconds, CPU seconds and peak resident MB of a child process.
    GNU time reports the peak: a child forked from this script would count
    this script's own memory (a copy of it) in its peak."""
    fd, out = tempfile.mkstemp(prefix="lp-bench-time-")
    os.close(fd)
    t0 = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-q", "-f", "%U %S %M", "-o", out, *argv], env=env,
                       stdout=subprocess.DEVNULL if quiet_out else None,
                       stderr=subprocess.DEVNULL if quiet_err else None)
    wall = time.monotonic() - t0
    try:
        user, system, peak = open(out).read().split()[-3:]
        cpu, rss = float(user) + float(system), int(peak) / 1024.0
    except (OSError, ValueError):
        cpu, rss = 0.0, 0.0
    os.unlink(out)
    return wall, cpu, rss, p.returncode


def mbsync(user, work, port, local=None):
    """One mbsync run of every folder; into a fresh maildir removed after,
    or into `local`, kept with its sync state for a later run."""
    if not shutil.which("mbsync"):
        return None
    keep = local is not None
    local = local or os.path.join(work, "mbsync-" + str(time.monotonic_ns()))
    os.makedirs(local, exist_ok=True)
    conf = os.path.join(local + ".rc")
    with open(conf, "w") as f:
        f.write(f"FSync no\n\nIMAPAccount bench\nHost localhost\nPort {port}\nUser {user}\n"
                f"Pass {env('LP_TEST_ANYUSER_PASS')}\nSSLType IMAPS\nCertificateFile {env('LP_TEST_CA_FILE')}\n\n"
                "IMAPStore remote\nAccount bench\n\n"
                f"MaildirStore local\nPath {local}/\nInbox {local}/INBOX\nSubFolders Verbatim\n\n"
                "Channel all\nFar :remote:\nNear :local:\nPatterns *\nSync Pull New\nCreate Near\n"
                "Expunge None\nSyncState *\n")
    r = timed_run(["mbsync", "-q", "-c", conf, "all"])
    if not keep:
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
        # LP_BENCH_SEND_WRAP: a command the client of the send step runs
        # under, for a profile of it ("heaptrack -o /tmp/DIR/send", say).
        wrap = os.environ.get("LP_BENCH_SEND_WRAP", "") if self.sock.endswith("-send") else ""
        cmd = f"exec env {assigns} {wrap} {BINARY} 2>>{self.work}/stderr"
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
        try:
            return "zombie" not in open(f"/proc/{self.pid}/status").read()
        except OSError:
            return False

    def quit(self):
        self.keys("q")
        self.wait(lambda s: "quit lark?" in s, 10)
        self.keys("y")
        end = time.monotonic() + 60
        while time.monotonic() < end and self.alive():
            time.sleep(0.05)
        self.tmux("kill-server", check=False)


# The list's first row drawn (the cursor's row: "│→ " then its text), with
# no fill under way. The corpus's subjects hold no folder name, so a row
# is what shows the list.
FIRST_ROW = re.compile(r"│→ +\S")


def drawn_and_cached(screen):
    return bool(FIRST_ROW.search(screen)) and "messages cached" not in screen


def write_config(work, user, rcpt_port, port):
    os.makedirs(f"{work}/cfg/larkpost", mode=0o700, exist_ok=True)
    os.makedirs(f"{work}/home", exist_ok=True)
    with open(f"{work}/cfg/larkpost/config.toml", "w") as f:
        f.write("[updates]\ncheck_on_startup = false\n\n[display]\nsend_delay_seconds = 0\n\n"
                f"[[account]]\nid = \"bench\"\nname = \"Bench\"\nprovider = \"Custom\"\nauth_method = \"password\"\n"
                f"sync_minutes = 30\nuser = \"{user}\"\npassword = \"{env('LP_TEST_ANYUSER_PASS')}\"\n"
                f"from = \"Bench <{user}@example.test>\"\nimap_host = \"127.0.0.1\"\n"
                f"imap_port = {port}\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\n"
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


def wait_quiet(c, seconds=5.0, timeout=120.0):
    """Until the client has used no CPU for `seconds` and shows no fill
    status. The default outlasts the 3 s after which a quiet client lets go
    of the store's mapped pages: the memory read then is the one at rest."""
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


def mem_text(s, mapped=None):
    text = f"{s.get('VmRSS', 0):.0f} MB ({s.get('RssAnon', 0):.0f} anon"
    if mapped is not None:
        text += f", {mapped['db']:.0f} store map, {mapped['shm']:.0f} -shm"
    return text + f", {s.get('RssFile', 0) + s.get('RssShmem', 0):.0f} file)"


def wait_cached(c, db_path, want, limit=3600):
    """Seconds from the client's start until the store holds `want`
    messages (None when it stops short: no progress for 60 s)."""
    end, last, moved = time.monotonic() + limit, -1, time.monotonic()
    while time.monotonic() < end and c.alive():
        n = cached(db_path)
        if n >= want:
            return time.monotonic() - c.t0
        if n != last:
            last, moved = n, time.monotonic()
        elif time.monotonic() - moved > 60:
            break
        time.sleep(0.05)
    log(f"bench-client: the store holds {cached(db_path)} of {want} messages")
    return None


def fill(root, name, user, port, want, rcpt_port):
    """The client fills an empty store: a dict of its figures; the client
    is left running, quiet."""
    work = os.path.join(root, name)
    os.makedirs(work)
    write_config(work, user, rcpt_port, port)
    c = Client(work, name)
    db_path = f"{work}/data/larkpost/mail.db"
    c.start()
    samp = Sampler(c.pid)
    wall = wait_cached(c, db_path, want)
    out = {"client": c, "work": work, "db": db_path, "wall": wall, "cpu": proc_cpu(c.pid), "sampler": samp,
           "threads": thread_cpu(c.pid)}
    out["at_fill"] = proc_status(c.pid)
    out["peak"] = max(samp.peak, out["at_fill"].get("VmHWM", 0))
    wait_quiet(c)
    out["rest"], out["rest_mapped"] = proc_status(c.pid), store_mapped(c.pid, db_path)
    return out


# ---- the built-in full-screen figures -----------------------------------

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


def attach_and_send(w):
    """In the compose that compose_with_attachment opened: picks the 20 MB
    file in the file browser and sends (ctrl+s); whether "message sent"
    showed."""
    w.keys("M-f")
    w.wait(lambda s: "attachment.bin" in s, 10)
    w.keys("Down", "Enter")
    w.wait(lambda s: "attachment.bin" in s and "open/attach" not in s, 30)
    time.sleep(0.5)
    w.keys("C-s")
    return bool(w.wait(lambda s: "message sent" in s, 120, 0.05))


def send_attachment(w, ctx):
    """Sends a 20 MB attachment from compose on the running, quiet client
    `w`, then the same with the headless `send`; rows of the table. The
    rest is the client's memory with compose open and the message typed,
    before the attachment is picked; the peak is the highest resident set
    until "message sent" shows, given with what it was made of (anonymous
    memory, the store's mapped pages)."""
    work, db_path = ctx["work"], ctx["db"]
    big = compose_with_attachment(w, work, "clientrcpt")
    time.sleep(0.5)
    before, before_mapped = proc_status(w.pid), store_mapped(w.pid, db_path)
    samp = Sampler(w.pid, db_path)
    reset_peak(w.pid)
    samp.reset()
    ok = attach_and_send(w)
    peak = max(samp.peak, proc_status(w.pid).get("VmHWM", 0))
    samp.done()
    at_peak, mapped_at_peak = samp.at_peak, samp.mapped_at_peak
    time.sleep(5)
    held, held_mapped = proc_status(w.pid), store_mapped(w.pid, db_path)
    rcpt = env("LP_TEST_ANYUSER_PREFIX") + "clientrcpt" + str(random.randrange(10**6))
    _, _, maxrss, rc = timed_run(
        [BINARY, "send", "--account", "bench", "--to", f"{rcpt}@example.test", "--subject", "The figures",
         "--body", "Attached.", "--attach", big, "--yes", "--send-now", "--no-interactive"],
        env={**os.environ, **w.env}, quiet_err=True)
    rest = before.get("VmRSS", 0)
    rows = [
        ("send a 20 MB attachment, full-screen: peak over rest",
         f"{peak - rest:.0f} MB ({rest:.0f} → {peak:.0f})" + ("" if ok else " FAILED"), "NeoMutt 15.5 MB",
         ratio(peak - rest, 20), "≤ 3× (60 MB) over"),
        ("  at rest before the attachment", mem_text(before, before_mapped), "", "", ""),
        ("  at the sampled peak", mem_text(at_peak, mapped_at_peak), "", "", ""),
        ("  held 5 s after", mem_text(held, held_mapped), "", ratio(held.get("VmRSS", 0) - rest, 20), "given back"),
        ("send a 20 MB attachment, headless: peak", f"{maxrss:.0f} MB" + ("" if rc == 0 else f" (exit {rc})"),
         "NeoMutt 15.5 MB", ratio(maxrss, 20), "≤ 3× (60 MB)"),
    ]
    return rows


def builtin_screen(ctx):
    """Searches, bytes per key, the warm start and the 20 MB attachment on
    the filled client; rows of the table. Quits the client."""
    c, samp, work, messages = ctx["client"], ctx["sampler"], ctx["work"], ctx["messages"]
    rows = []
    c.keys("Tab")  # the list
    time.sleep(0.3)
    reset_peak(c.pid)
    samp.reset()
    searches = {}
    for word, shown in (("quarterly", "uarterly"), ("invoice", "nvoice")):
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

    w = Client(work, "warm")
    w.start()
    wsamp = Sampler(w.pid)
    first = w.wait(drawn_and_cached, 60, 0.005)
    warm_first = time.monotonic() - w.t0 if first else float("nan")
    wait_quiet(w)
    warm = proc_status(w.pid)
    send_rows = [] if ctx["skip_send"] else send_attachment(w, ctx)
    w.quit()
    wsamp.done()

    rows.append(("resident memory after 12 searches", mem_text(after_searches), "NeoMutt 91 MB",
                 ratio(after_searches.get("VmRSS", 0), 91), "≤ 400 MB"))
    rows.append(("  peak during the searches", f"{search_peak:.0f} MB", "", "", "≤ 400 MB"))
    rows.append(("resident memory at rest after the searches", mem_text(rest_after_searches), "NeoMutt 91 MB",
                 ratio(rest_after_searches.get("VmRSS", 0), 91), "≤ 250 MB"))
    rows.append(("resident memory at a warm start (quiet)", mem_text(warm), "NeoMutt 91 MB",
                 ratio(warm.get("VmRSS", 0), 91), "≤ 250 MB"))
    rows.append(("first drawn inbox page at a warm start", f"{warm_first * 1000:.0f} ms", "NeoMutt 5.5 s", "",
                 "≤ 500 ms"))
    goal_search = 0.3 if messages > 10000 else 0.15
    for word, (last, whole, headless) in searches.items():
        rows.append((f"search \"{word}\": last key to first drawn results", f"{last * 1000:.0f} ms",
                     f"headless {headless * 1000:.0f} ms", ratio(last, goal_search), f"≤ {goal_search * 1000:.0f} ms"))
        rows.append((f"search \"{word}\": whole word typed at once", f"{whole * 1000:.0f} ms", "", "", ""))
    rows.append(("bytes per cursor key (j, median), 240×70", f"{key_bytes:.0f} B", "NeoMutt 338 B",
                 ratio(key_bytes, 338), ""))
    rows.append(("  CPU per cursor key (j)", f"{key_cpu * 1000:.2f} ms", "NeoMutt 2.96 ms", ratio(key_cpu, 0.00296), ""))
    rows.append(("bytes per cursor key within the page (k, median)", f"{page_bytes:.0f} B", "NeoMutt 354 B",
                 ratio(page_bytes, 354), "≤ 1 KB"))
    rows.append(("  CPU per cursor key (k)", f"{page_cpu * 1000:.2f} ms", "NeoMutt 2.96 ms", ratio(page_cpu, 0.00296),
                 ""))
    rows.extend(send_rows)
    return rows


def ratio(x, y):
    return f"{x / y:.2f}×" if y and x == x else "—"


def store_check(work):
    """A first headless command on a copy of the store (its file identity
    changed, so it is checked whole), beside the same on the original."""
    cfg_env = {"XDG_CONFIG_HOME": f"{work}/cfg", "HOME": f"{work}/home", "LARKPOST_DISABLE_KEYRING": "1"}
    copy = os.path.join(work, "copied")
    shutil.copytree(f"{work}/data", f"{copy}/data")
    for f in os.listdir(f"{copy}/data/larkpost"):
        if f.endswith("-checked"):
            os.unlink(os.path.join(copy, "data", "larkpost", f))
    argv = [BINARY, "messages", "list", "--limit", "1"]
    run = lambda data: timed_run(argv, env={**os.environ, **cfg_env, "XDG_DATA_HOME": data}, quiet_err=True)
    first = run(f"{copy}/data")
    again = run(f"{copy}/data")
    shutil.rmtree(copy, ignore_errors=True)
    return first, again


def idle_cost(root, accounts, seconds, every):
    """CPU share of a core the client uses while idle with `accounts`
    accounts of 500 messages each (after their fill), while one message
    arrives every `every` seconds at one account after another."""
    users = []
    for k in range(accounts):
        user, _, _ = seed_plain(500, "inbox", 0)
        users.append(user)
    work = os.path.join(root, "idle")
    os.makedirs(f"{work}/cfg/larkpost", mode=0o700, exist_ok=True)
    os.makedirs(f"{work}/home", exist_ok=True)
    with open(f"{work}/cfg/larkpost/config.toml", "w") as f:
        f.write("[updates]\ncheck_on_startup = false\n\n")
        for k, user in enumerate(users):
            f.write(f"[[account]]\nid = \"a{k}\"\nname = \"Account {k}\"\nprovider = \"Custom\"\n"
                    f"auth_method = \"password\"\nsync_minutes = 30\nuser = \"{user}\"\n"
                    f"password = \"{env('LP_TEST_ANYUSER_PASS')}\"\nfrom = \"{user}@example.test\"\n"
                    f"imap_host = \"127.0.0.1\"\nimap_port = {imaps_port('inbox')}\nimap_tls = true\n"
                    f"smtp_host = \"127.0.0.1\"\nsmtp_port = {env('LP_TEST_SMTP_PORT')}\nsmtp_tls = true\n\n")
    os.chmod(f"{work}/cfg/larkpost/config.toml", 0o600)
    c = Client(work, "idle")
    c.start()
    wait_cached(c, f"{work}/data/larkpost/mail.db", 500 * accounts, 600)
    wait_quiet(c, 3.0, 300)
    conns = [imap_connect(u, "inbox") for u in users]
    rng = random.Random(5)
    cpu0, t0, n = proc_cpu(c.pid), time.monotonic(), 0
    while time.monotonic() - t0 < seconds:
        conns[n % accounts].append("INBOX", None, imaplib.Time2Internaldate(time.time()), message(rng, "INBOX", 10**6 + n))
        n += 1
        time.sleep(max(0.0, t0 + n * every - time.monotonic()))
    share = (proc_cpu(c.pid) - cpu0) / (time.monotonic() - t0)
    for conn in conns:
        conn.logout()
    c.quit()
    return share, n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--layout", choices=("default", "inbox", "gmail", "dotted"), default="default",
                    help="default: 16 folders; inbox: one INBOX (gmail, dotted: plain data only)")
    ap.add_argument("--data", choices=("corpus", "plain"), default="corpus")
    ap.add_argument("--corpus", default=os.environ.get("LP_BENCH_CORPUS", CORPUS), help="corpus.py to load")
    ap.add_argument("--rtt", default="0", help="round trips to fill through, ms, comma-separated (0,25,50)")
    ap.add_argument("--catch-up", type=int, default=2000, help="new messages after a restart (0: none)")
    ap.add_argument("--skip-screen", action="store_true", help="only the fill, memory, check and catch-up figures")
    ap.add_argument("--skip-send", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--idle-accounts", type=int, default=0,
                    help="also: the CPU of a client of this many accounts (20) receiving a message every 2.5 s")
    a = ap.parse_args()
    if a.data == "corpus" and a.layout in ("gmail", "dotted"):
        sys.exit("bench-client: the gmail and dotted layouts take --data plain")
    if a.data == "corpus" and not os.path.exists(a.corpus):
        sys.exit(f"bench-client: {a.corpus} not found (--corpus names corpus.py, or --data plain)")
    rtts = [int(x) for x in a.rtt.split(",") if x.strip()]
    root = tempfile.mkdtemp(prefix="lp-bench-client-")
    if a.messages == 0:  # the idle figure alone
        share, n = idle_cost(root, a.idle_accounts or 20, 60, 2.5)
        print(f"idle CPU, {a.idle_accounts or 20} accounts, a new message every 2.5 s: {share * 100:.1f} % of a core "
              f"({n} messages in 60 s; last round 4.3 %)")
        shutil.rmtree(root, ignore_errors=True)
        return
    log(f"seeding {a.messages} messages ({a.data}, {a.layout} layout)...")
    t0 = time.monotonic()
    if a.data == "corpus":
        user, folders, later, server = seed_corpus(a.messages, a.layout, a.catch_up, a.corpus)
    else:
        user, folders, later = seed_plain(a.messages, a.layout, a.catch_up)
        server = None
    log(f"seeded in {time.monotonic() - t0:.1f} s")
    port = imaps_port(a.layout)
    rcpt_port = env("LP_TEST_SMTP_PORT")
    rows, notes = [], []

    def row(*r):
        rows.append(r)

    goal_fill = "≤ 1.5× mbsync" if a.messages <= 10000 else "≤ 2× mbsync"
    main_fill, mb_local = None, os.path.join(root, "mbsync-kept")
    for rtt in rtts:
        proxy = DelayProxy(port, rtt) if rtt else None
        via = proxy.port if proxy else port
        log(f"round trip +{rtt} ms: mbsync, then the client's fill...")
        mb1 = mbsync(user, root, via, mb_local if not rtt and a.catch_up else None)
        f = fill(root, f"fill{rtt}", user, via, a.messages, rcpt_port)
        mb2 = mbsync(user, root, via)
        mbs = [m for m in (mb1, mb2) if m]
        notes.append(f"+{rtt} ms: mbsync " + (", ".join(f"{m[0]:.2f} s wall {m[1]:.2f} CPU-s {m[2]:.0f} MB"
                                                         for m in mbs) or "not installed"))
        mb_wall = min(m[0] for m in mbs) if mbs else 0
        mb_cpu = min(m[1] for m in mbs) if mbs else 0
        name = "every message cached" + (f", +{rtt} ms round trip" if rtt else "")
        goal = "≤ 1.5× mbsync" if rtt else goal_fill
        if f["wall"]:
            row(name, f"{f['wall']:.2f} s", f"mbsync {mb_wall:.2f} s", ratio(f["wall"], mb_wall), goal)
            row("  its CPU", f"{f['cpu']:.2f} CPU-s", f"mbsync {mb_cpu:.2f} CPU-s", ratio(f["cpu"], mb_cpu), "")
            t = f["threads"]
            row("  of which the main thread (events, drawing)", f"{t['main']:.2f} CPU-s", "", "", "")
        else:
            row(name, f"did not finish ({cached(f['db'])})", f"mbsync {mb_wall:.2f} s", "", goal)
        if proxy:
            proxy.close()
        if rtt or main_fill:
            f["client"].quit()
            f["sampler"].done()
        else:
            main_fill = f

    if main_fill:
        f = main_fill
        row("resident memory, peak through the fill", f"{f['peak']:.0f} MB", "NeoMutt 91 MB", ratio(f["peak"], 91),
            "≤ 400 MB")
        row("resident memory at rest after the fill", mem_text(f["rest"], f["rest_mapped"]), "NeoMutt 91 MB",
            ratio(f["rest"].get("VmRSS", 0), 91), "≤ 250 MB")
        ctx = {"client": f["client"], "sampler": f["sampler"], "work": f["work"], "db": f["db"], "binary": BINARY,
               "messages": a.messages, "skip_send": a.skip_send, "user": user, "env": env, "ratio": ratio}
        if a.skip_screen:
            f["client"].quit()
            f["sampler"].done()
            if not a.skip_send:
                # The send from compose runs on a warm start of the filled
                # store, as it does after the screen figures.
                w = Client(f["work"], "send")
                w.start()
                w.wait(drawn_and_cached, 60, 0.005)
                wait_quiet(w)
                for r in send_attachment(w, ctx):
                    row(*r)
                w.quit()
        elif bench_screen is not None and hasattr(bench_screen, "measure"):
            rows.extend(bench_screen.measure(ctx))
        else:
            rows.extend(builtin_screen(ctx))
        if f["client"].alive():
            f["client"].quit()
        first, again = store_check(f["work"])
        row("first headless command on a copied store (whole check)", f"{first[0] * 1000:.0f} ms, {first[2]:.0f} MB",
            f"checked before: {again[0] * 1000:.0f} ms, {again[2]:.0f} MB", "", "no 500 MB peak")
        if a.catch_up and later:
            log(f"catch-up: {len(later)} new messages after a restart...")
            if server:
                server.append(later)
            else:
                c = imap_connect(user, a.layout)
                for folder, flags, idate, raw in later:
                    c.append(f'"{folder}"', f"({flags})" if flags else None, imaplib.Time2Internaldate(time.time()), raw)
                c.logout()
            mbc = mbsync(user, root, port, mb_local) if os.path.isdir(mb_local) else None
            c = Client(f["work"], "catchup")
            c.start()
            took = wait_cached(c, f["db"], a.messages + len(later), 600)
            c.quit()
            row(f"catch-up of {len(later)} new messages after a restart",
                f"{took:.2f} s" if took else "did not finish", f"mbsync {mbc[0]:.2f} s" if mbc else "—",
                ratio(took, mbc[0]) if took and mbc else "", "")

    if a.idle_accounts:
        log(f"idle: {a.idle_accounts} accounts, a message every 2.5 s...")
        share, n = idle_cost(root, a.idle_accounts, 60, 2.5)
        row(f"idle CPU, {a.idle_accounts} accounts, a new message every 2.5 s", f"{share * 100:.1f} % of a core",
            f"{n} messages in 60 s", "", "last round 4.3 %")

    print(f"\n{a.messages} messages ({a.data}), {len(folders)} folders ({a.layout} layout), 240×70, "
          f"load {os.getloadavg()[0]:.1f}")
    for n in notes:
        print(n)
    print("NeoMutt: not run here; its column is the earlier measurement (fixed reference).\n")
    print(f"| {'figure':<56} | {'client':>34} | {'reference':>34} | {'ratio':>7} | goal |")
    print(f"|{'-' * 58}|{'-' * 36}|{'-' * 36}|{'-' * 9}|------|")
    for name, ours, ref, r, goal in rows:
        print(f"| {name:<56} | {ours:>34} | {ref:>34} | {r:>7} | {goal} |")
    # The screen module's own rows (keys during a fill, bytes per key, ...),
    # measured on a fresh store of this account.
    if os.environ.get("LP_BENCH_SCREEN") and bench_screen is not None:
        bench_screen.from_client(root, user, a.messages, a.layout)
    if a.keep:
        print(f"\nwork directory kept: {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(os.path.join(mail_root(a.layout), user), ignore_errors=True)


if __name__ == "__main__":
    main()
