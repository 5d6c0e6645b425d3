"""Runs the command training's worker pool (tools/commands/corpus.run) over
jobs whose function crashes the worker process as espeak-ng has been seen
to: on a job after others (a fresh process gets through it), and on a job
even from a fresh start. Prints "results ok" when the first run returned
every job's result in order, then the error of the second."""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "commands"))
import corpus  # noqa: E402

DONE = [0]


def after_others(job):
    if job == 7 and DONE[0] > 0:
        os.kill(os.getpid(), signal.SIGSEGV)
    DONE[0] += 1
    return job * job


def always(job):
    if job == 5:
        os.kill(os.getpid(), signal.SIGSEGV)
    return job


if corpus.run(list(range(20)), after_others, 3, None, 1, 1) == [j * j for j in range(20)]:
    print("results ok")
try:
    corpus.run(list(range(20)), always, 3, None, 1, 1)
except RuntimeError as e:
    print("error: %s" % e)
