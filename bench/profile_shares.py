#!/usr/bin/python3
"""Shares of a perf.data's samples by what the sampled thread was doing, from each sample's
call stack: the table of bench/README.md's profiles.

    perf record -F 2999 -g -p PID -- sleep 2
    bench/profile_shares.py perf.data

A sample counts for the first line below whose words appear in its stack (innermost frames
first does not matter: the words are specific enough), or as "other".
"""
from __future__ import annotations

import collections
import subprocess
import sys

RULES = [
    ("polling for work (spin waits, sched_yield)", ["AwaitNext", "CatchReply", "sched_yield", "CSpinWait"]),
    ("writing quintar.log (write)", ["ksys_write", "log_write", "spdlog", "quillet"]),
    ("sends to the pages (sendmsg, writev; loopback wakes the page)", ["sendmsg", "sys_writev", "do_writev"]),
    ("reads (recvmsg)", ["recvmsg", "sys_recvfrom", "sys_read"]),
    ("sleeping in and waking from epoll_wait", ["epoll_wait"]),
    ("futex: sleeping and waking threads, locks", ["futex"]),
    ("epoll_ctl, timerfd: Asio's wake-ups and timers", ["epoll_ctl", "timerfd"]),
    ("memory (malloc, free)", ["malloc", "free", "_int_", "operator new", "operator delete"]),
]
OTHER = "other (handlers, Beast, Asio, scheduler)"


def shares(path: str) -> tuple[collections.Counter, int]:
    out = subprocess.run(["perf", "script", "-i", path, "-F", "ip,sym"], capture_output=True, text=True,
                         check=True).stdout
    counts: collections.Counter = collections.Counter()
    total = 0
    for block in out.split("\n\n"):
        stack = block.strip()
        if not stack:
            continue
        total += 1
        name = next((name for name, words in RULES if any(w in stack for w in words)), OTHER)
        counts[name] += 1
    return counts, total


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    counts, total = shares(sys.argv[1])
    print("| share of samples | what the thread did |")
    print("|---:|---|")
    for name, n in counts.most_common():
        print(f"| {100 * n / max(total, 1):.1f} % | {name} |")
    print(f"\n{total} samples")


if __name__ == "__main__":
    main()
