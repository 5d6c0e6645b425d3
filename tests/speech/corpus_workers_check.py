"""Runs the command training's worker pool (tools/commands/corpus.run) over
jobs whose function crashes the worker process as espeak-ng has been seen
to: on a job after others (a fresh process gets through it), on a job after
its own earlier utterances (each utterance on its own gets through), and on
an utterance even on its own. Prints "results ok" when the first run
returned every job's result in order, then the error of the second."""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "commands"))
import corpus  # noqa: E402

SAID = [0]   # utterances this process has said: the state that crashes


def crash():
    os.kill(os.getpid(), signal.SIGSEGV)


def say(job, k):
    if (job == 7 and SAID[0] > 3) or (job == 12 and k == 2 and SAID[0] > 1):
        crash()
    SAID[0] += 1
    return job + k


def three_utterances(job):
    return [corpus.isolated(say, job, k) for k in range(3)]


def crashes_alone(job):
    if job == 5:
        corpus.isolated(crash)
    return job


if corpus.run(list(range(20)), three_utterances, 3, None, 1, 1) == [[j, j + 1, j + 2] for j in range(20)]:
    print("results ok")
try:
    corpus.run(list(range(20)), crashes_alone, 3, None, 1, 1)
except RuntimeError as e:
    print("error: %s" % e)
