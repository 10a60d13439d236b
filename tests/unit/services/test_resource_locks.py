"""Resource locks named by scenario tags, held across processes."""

import contextlib
import os
import signal
import subprocess
import sys
import textwrap
from types import SimpleNamespace

import pytest

from fault.fault_kit import wait_until
from support import turns
from vornex_framework.core.resource_lock_manager import (
    STALLED_TURN,
    LockDirectoryError,
    ResourceLockManager,
    extract_lock_names,
    lock_file_name,
)

# A second test process: takes the locks of its arguments and holds them until stdin closes.
HOLDER = textwrap.dedent("""
    import sys
    from types import SimpleNamespace
    from vornex_framework.core.resource_lock_manager import ResourceLockManager
    manager = ResourceLockManager(lock_dir=sys.argv[1])
    scenario = SimpleNamespace(effective_tags={"lock:" + name for name in sys.argv[2:]}, tags=[])
    print("held" if manager.acquire_for_scenario(scenario) else "refused", flush=True)
    sys.stdin.read()
    manager.release_all()
""")


def scenario(*tags, effective=None):
    return SimpleNamespace(
        name="Escenario", tags=list(tags), effective_tags=set(tags) if effective is None else effective
    )


@pytest.fixture
def lock_dir(tmp_path, monkeypatch):
    monkeypatch.setenv("LOCK_TIMEOUT", "0.3")
    return str(tmp_path / "locks")


@pytest.fixture
def holder(lock_dir):
    """Starts a process holding the given locks; yields a function, stops the processes at the end."""
    procs = []

    def start(*names):
        proc = subprocess.Popen(
            [sys.executable, "-c", HOLDER, lock_dir, *names],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        procs.append(proc)
        assert proc.stdout.readline().strip() == "held"
        return proc

    yield start
    for proc in procs:
        proc.stdin.close()
        proc.wait(timeout=10)
        proc.stdout.close()


@pytest.mark.parametrize(
    "tags, names",
    [
        (["lock:DB", "resource_lock:db", "smoke"], ["db"]),
        (["resource_lock:sandbox-user", "lock:billing_db"], ["billing_db", "sandbox-user"]),
        (["lock:../../etc/passwd"], ["../../etc/passwd"]),
        (["lock:A/b c", "lock:数据库"], ["a/b c", "数据库"]),
        (["lock:...", "lock:.."], ["..", "..."]),
        (["lock:", "locked", "no_lock:x"], []),
        ([], []),
    ],
)
def test_lock_names_from_tags(tags, names):
    assert extract_lock_names(scenario(*tags)) == names


def test_lock_names_fall_back_to_own_tags_and_include_feature_tags():
    assert extract_lock_names(scenario("lock:own", effective=set())) == ["own"]
    assert extract_lock_names(scenario("lock:own", effective={"lock:own", "lock:feature"})) == [
        "feature",
        "own",
    ]


@pytest.mark.parametrize(
    "tag", ["lock:../../escape", "lock:/abs/path", "lock:../x", "lock:x\\..\\y", "lock:..", "lock:数据库"]
)
def test_lock_files_stay_inside_the_lock_directory(lock_dir, tag):
    manager = ResourceLockManager(lock_dir=lock_dir)
    assert manager.acquire_for_scenario(scenario(tag))
    try:
        assert os.listdir(os.path.dirname(lock_dir)) == ["locks"]
        assert all(name.endswith(".lock") and "." not in name[:-5] for name in os.listdir(lock_dir))
    finally:
        manager.release_all()


def test_lock_held_by_another_process_times_out_and_frees_the_partial_set(lock_dir, holder):
    proc = holder("shared")
    manager = ResourceLockManager(lock_dir=lock_dir)
    # "free" sorts before "shared", so it is taken first and must be given back.
    assert manager.acquire_for_scenario(scenario("lock:free", "lock:shared")) is False
    assert manager.held_locks == []
    other = ResourceLockManager(lock_dir=lock_dir)
    assert other.acquire_for_scenario(scenario("lock:free"))
    other.release_all()

    proc.stdin.close()
    proc.wait(timeout=10)
    assert manager.acquire_for_scenario(scenario("lock:free", "lock:shared"))
    assert sorted(manager.held_locks) == ["free", "shared"]
    manager.release_all()


def test_release_all_lets_another_process_take_the_lock(lock_dir):
    manager = ResourceLockManager(lock_dir=lock_dir)
    assert manager.acquire_for_scenario(scenario("lock:db"))

    def other_process():
        proc = subprocess.Popen(
            [sys.executable, "-c", HOLDER, lock_dir, "db"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        out, _ = proc.communicate("", timeout=30)
        return out.strip()

    assert other_process() == "refused"
    manager.release_all()
    manager.release_all()  # a second release is harmless
    assert other_process() == "held"


def test_lock_waits_inside_one_process_too(lock_dir):
    first, second = ResourceLockManager(lock_dir=lock_dir), ResourceLockManager(lock_dir=lock_dir)
    assert first.acquire_for_scenario(scenario("lock:db"))
    assert second.acquire_for_scenario(scenario("lock:db")) is False
    first.release_all()
    assert second.acquire_for_scenario(scenario("lock:db"))
    second.release_all()


LAST_TICKET = (1 << 63) - 3  # ticket t waits on byte 2 + t, and a record lock names bytes below 2**63


@pytest.mark.parametrize(
    "count, start",
    [
        (0, 2**64 - 1),  # the start of the line: bytes 8-15 all 0xFF
        (2**64 - 1, 0),
        (2**64 - 1, 2**64 - 1),
        (LAST_TICKET + 1, 0),
        (0, LAST_TICKET + 1),
        (LAST_TICKET, 0),  # the last ticket still works; the count then leaves the range
    ],
)
def test_lock_file_whose_line_numbers_leave_the_range_starts_the_line_afresh(
    lock_dir, monkeypatch, count, start
):
    monkeypatch.setenv("LOCK_TIMEOUT", "0.05")
    first, second = ResourceLockManager(lock_dir=lock_dir), ResourceLockManager(lock_dir=lock_dir)
    assert first.acquire_for_scenario(scenario("lock:db"))
    first.release_all()
    path = os.path.join(lock_dir, "db.lock")
    with open(path, "r+b") as f:
        f.write(count.to_bytes(8, "little") + start.to_bytes(8, "little"))

    for _ in range(2):
        assert first.acquire_for_scenario(scenario("lock:db"))
        assert second.acquire_for_scenario(scenario("lock:db")) is False  # still a lock
        first.release_all()
    assert second.acquire_for_scenario(scenario("lock:db"))
    second.release_all()
    with open(path, "rb") as f:
        header = f.read(16)
    # A line started afresh: at most the five tickets drawn here since.
    assert int.from_bytes(header[:8], "little") <= 5 and int.from_bytes(header[8:], "little") <= 5


def test_malformed_lock_timeout_is_an_error(lock_dir, monkeypatch):
    monkeypatch.setenv("LOCK_TIMEOUT", "soon")
    manager = ResourceLockManager(lock_dir=lock_dir)
    with pytest.raises(ValueError):
        manager.acquire_for_scenario(scenario("lock:db"))
    assert manager.held_locks == []


def test_default_lock_directory_is_private_under_the_temp_dir(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    import tempfile

    monkeypatch.setattr(tempfile, "tempdir", None)
    manager = ResourceLockManager(logger=None)
    assert manager.acquire_for_scenario(scenario("lock:db"))
    manager.release_all()
    (lock_dir,) = tmp_path.iterdir()
    assert lock_dir.name.startswith("vornex-locks-")
    assert lock_dir.stat().st_mode & 0o077 == 0


# A contender: once both contenders are ready, takes the lock of its argument ROUNDS times, holds
# it HOLD seconds each time and notes entering and leaving it; asks again as soon as it released.
CONTENDER = textwrap.dedent("""
    import os, sys, time
    from types import SimpleNamespace
    from vornex_framework.core.resource_lock_manager import ResourceLockManager
    lock_dir, log, name, rounds, hold = sys.argv[1:]
    scenario = SimpleNamespace(effective_tags={"lock:" + name}, tags=[])
    open(log + "." + str(os.getpid()), "w").close()
    while len([f for f in os.listdir(os.path.dirname(log)) if f.startswith("log.")]) < 2:
        time.sleep(0.01)
    for _ in range(int(rounds)):
        manager = ResourceLockManager(lock_dir=lock_dir)
        assert manager.acquire_for_scenario(scenario)
        with open(log, "a") as f:
            f.write(f"enter {os.getpid()}\\n")
        time.sleep(float(hold))
        with open(log, "a") as f:
            f.write(f"exit {os.getpid()}\\n")
        manager.release_all()
""")


def contend(lock_dir, log, name, rounds, hold):
    """Runs two contenders to their end; the holders of the lock in the order they held it."""
    args = [sys.executable, "-c", CONTENDER, lock_dir, str(log), name, str(rounds), str(hold)]
    procs = [subprocess.Popen(args) for _ in range(2)]
    assert [proc.wait(timeout=120) for proc in procs] == [0, 0]
    return turns(log.read_text())


def test_two_processes_never_hold_a_lock_with_an_unsafe_name_together(lock_dir, tmp_path, monkeypatch):
    monkeypatch.setenv("LOCK_TIMEOUT", "60")
    holders = contend(lock_dir, tmp_path / "log", "数据库", rounds=15, hold=0.01)
    assert len(holders) == 30 and len(set(holders)) == 2


def test_two_processes_taking_turns_both_get_every_turn(lock_dir, tmp_path, monkeypatch):
    # Each asks again the moment it released; the other, already waiting, goes first every time.
    # Together the rounds last longer than LOCK_TIMEOUT, so a waiter passed over times out.
    monkeypatch.setenv("LOCK_TIMEOUT", "2")
    holders = contend(lock_dir, tmp_path / "log", "db", rounds=25, hold=0.1)
    assert len(set(holders)) == 2
    assert holders == holders[:2] * 25


# A waiter: takes the lock of its argument, notes in the log whether it got it, and lets it go.
WAITER = textwrap.dedent("""
    import sys
    from types import SimpleNamespace
    from vornex_framework.core.resource_lock_manager import ResourceLockManager
    lock_dir, log, who, name = sys.argv[1:]
    manager = ResourceLockManager(lock_dir=lock_dir)
    taken = manager.acquire_for_scenario(SimpleNamespace(effective_tags={"lock:" + name}, tags=[]))
    with open(log, "a") as f:
        f.write(f"{who} {'held' if taken else 'refused'}\\n")
    manager.release_all()
""")


class Line:
    """Waiters for the lock "db", each in a process of its own, started one after the other."""

    def __init__(self, lock_dir, log):
        self.lock_dir, self.log, self.procs = lock_dir, log, []

    def tickets(self):
        # The lock file counts the waiters that have joined its line in its first 8 bytes.
        with open(os.path.join(self.lock_dir, lock_file_name("db") + ".lock"), "rb") as f:
            return int.from_bytes(f.read(8), "little")

    def join(self, who, timeout=10.0):
        """Starts a waiter giving up after timeout seconds; returns once it stands in the line."""
        before = self.tickets()
        proc = subprocess.Popen(
            [sys.executable, "-c", WAITER, self.lock_dir, str(self.log), who, "db"],
            env={**os.environ, "LOCK_TIMEOUT": str(timeout)},
        )
        self.procs.append(proc)
        assert wait_until(lambda: self.tickets() > before or proc.poll() is not None, timeout=30)
        assert proc.poll() is None
        return proc

    def outcome(self):
        """Waits for every waiter that was not killed; what the log says of each, in order."""
        for proc in self.procs:
            proc.wait(timeout=30)
        return self.log.read_text().splitlines() if self.log.exists() else []


@pytest.fixture
def line(lock_dir, tmp_path):
    waiters = Line(lock_dir, tmp_path / "log")
    yield waiters
    for proc in waiters.procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=10)


@contextlib.contextmanager
def stopped(*procs):
    """Keeps waiters of this test stopped (as by Ctrl-Z) during the block, then lets them run on."""
    for proc in procs:
        proc.send_signal(signal.SIGSTOP)
    try:
        yield
    finally:
        for proc in procs:
            proc.send_signal(signal.SIGCONT)  # Popen does not signal a process it has reaped


@pytest.mark.parametrize("stopped_ahead", [0, 1])
def test_waiters_get_the_lock_in_the_order_they_asked(holder, line, stopped_ahead):
    held = holder("db")
    ahead = [line.join(f"stopped {n}", timeout=60) for n in range(stopped_ahead)]
    with stopped(*ahead):
        waiters = [line.join(who, timeout=60) for who in ("first", "second", "third", "fourth")]
        held.stdin.close()
        for proc in waiters:
            proc.wait(timeout=60)
    assert line.outcome() == ["first held", "second held", "third held", "fourth held"] + [
        f"stopped {n} held" for n in range(stopped_ahead)
    ]


# The last waiter gives up sooner than a stopped waiter would be passed, so only leaving the line
# at once lets it through.
@pytest.mark.parametrize("dies", ["waiter ahead", "holder"])
def test_a_process_that_dies_does_not_hold_up_the_line(holder, line, dies):
    held = holder("db")
    ahead = line.join("ahead") if dies == "waiter ahead" else held
    line.join("behind", timeout=STALLED_TURN * 0.8)
    ahead.kill()
    ahead.wait(timeout=10)
    held.stdin.close()
    assert line.outcome() == ["behind held"]


@pytest.mark.parametrize("count", [1, 2])
def test_stopped_waiters_are_passed_once_the_lock_stays_free(holder, line, count):
    held = holder("db")
    waiters = [line.join(f"stopped {n}") for n in range(count)]
    with stopped(*waiters):
        behind = line.join("behind", timeout=STALLED_TURN * count + 5)
        held.stdin.close()
        assert behind.wait(timeout=30) == 0
    assert line.outcome()[0] == "behind held"
    assert sorted(line.outcome()[1:]) == [f"stopped {n} held" for n in range(count)]


def test_a_passed_waiter_that_runs_again_waits_behind_the_line(holder, line, monkeypatch):
    # The pass stays decided after the stopped waiter runs again: it does not cut in before those
    # who waited while it was stopped.
    monkeypatch.setenv("LOCK_TIMEOUT", "10")  # for the second holder, which passes the stopped one
    first = holder("db")
    late = line.join("late")
    with stopped(late):
        first.stdin.close()
        second = holder("db")  # held once "late" was passed
        line.join("behind")
        before = line.tickets()
    assert wait_until(lambda: line.tickets() > before, timeout=30), "the passed waiter drew no new ticket"
    second.stdin.close()
    assert line.outcome() == ["behind held", "late held"]


def test_turns_taken_behind_a_stopped_waiter_keep_their_order(holder, line, tmp_path, monkeypatch):
    # Once passed, the stopped waiter stays passed: every later hand-over goes straight to the
    # other contender, which is waiting, and never to the one that asks again at once.
    monkeypatch.setenv("LOCK_TIMEOUT", "10")
    held = holder("db")
    with stopped(line.join("stopped", timeout=60)):
        held.stdin.close()
        (tmp_path / "turns").mkdir()
        holders = contend(line.lock_dir, tmp_path / "turns" / "log", "db", rounds=15, hold=0.05)
    assert len(set(holders)) == 2
    assert holders == holders[:2] * 15


def test_logger_lines_of_taking_releasing_and_giving_up(lock_dir, holder):
    holder("busy")
    lines = []
    logger = SimpleNamespace(
        debug=lambda msg, *args: lines.append(("debug", msg % args)),
        warning=lambda msg, *args: lines.append(("warning", msg % args)),
    )
    manager = ResourceLockManager(logger=logger, lock_dir=lock_dir)
    assert manager.acquire_for_scenario(scenario("lock:db"))
    manager.release_all()
    assert manager.acquire_for_scenario(scenario("lock:busy")) is False
    assert lines == [
        ("debug", "Lock de recurso adquirido: db"),
        ("debug", "Lock de recurso liberado: db"),
        ("warning", "Lock de recurso 'busy' no disponible tras 0.3s"),
    ]


def test_distinct_names_take_distinct_locks(lock_dir, holder):
    names = ["db", "DB2", "数据库", "数据", "..", "...", "a/b", "a b", "a_b", "a_b~" + "0" * 16, "x" * 101]
    manager = ResourceLockManager(lock_dir=lock_dir)
    assert manager.acquire_for_scenario(scenario(*("lock:" + n for n in names)))
    assert len(os.listdir(lock_dir)) == len(names)
    manager.release_all()
    # Held by another process, "数据库" blocks exactly itself.
    holder("数据库")
    assert manager.acquire_for_scenario(scenario("lock:数据", "lock:___", "lock:db"))
    manager.release_all()
    assert manager.acquire_for_scenario(scenario("lock:数据库")) is False


FOREIGN_UID = 65534


def _symlink(path, target):
    target.mkdir(mode=0o700)
    path.symlink_to(target)


def _foreign(path, target):
    path.mkdir(mode=0o700)
    os.chown(path, FOREIGN_UID, FOREIGN_UID)


def _open_to_all(path, target):
    path.mkdir()
    path.chmod(0o777)


def _file(path, target):
    path.write_text("")


@pytest.mark.parametrize(
    "prepare, why",
    [
        (_symlink, "es un enlace simbólico"),
        (_foreign, f"pertenece a otro usuario (uid {FOREIGN_UID})"),
        (_open_to_all, "permite acceso a grupo u otros (modo 0777)"),
        (_file, "no es un directorio"),
    ],
)
def test_lock_directory_prepared_by_someone_else_is_refused(tmp_path, monkeypatch, prepare, why):
    if prepare is _foreign and os.geteuid() != 0:
        pytest.skip("giving a directory to another user needs root")
    monkeypatch.setenv("LOCK_TIMEOUT", "0.3")
    lock_dir, target = tmp_path / "locks", tmp_path / "elsewhere"
    prepare(lock_dir, target)
    manager = ResourceLockManager(lock_dir=str(lock_dir))
    with pytest.raises(LockDirectoryError) as info:
        manager.acquire_for_scenario(scenario("lock:db"))
    assert str(info.value) == f"No se puede usar el directorio de locks {lock_dir}: {why}"
    assert manager.held_locks == []
    assert not target.exists() or os.listdir(target) == []
    if lock_dir.is_dir() and not lock_dir.is_symlink():
        assert os.listdir(lock_dir) == []
