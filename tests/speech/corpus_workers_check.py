"""Runs the command training's worker pool (tools/commands/corpus.run) over
jobs whose function crashes the worker process as espeak-ng has been seen
to: on a job after others (a fresh process gets through it), on a job after
its own earlier utterances (each utterance on its own gets through), and on
an utterance even on its own (the job leaves it out). Prints "results ok"
when the first run returned every job's result in order, "left out ok" when
the second did with job 5's crashing utterance left out, then the error of
a third whose job fails on that utterance."""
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


def said_alone(job, k):
    if job == 5 and k == 1:
        crash()
    return job + k


def leaves_out(job):
    out = []
    for k in range(3):
        try:
            out.append(corpus.isolated(said_alone, job, k))
        except corpus.SpeechCrash:
            out.append(None)
    return out


def fails(job):
    return [corpus.isolated(said_alone, job, k) for k in range(3)]


if corpus.run(list(range(20)), three_utterances, 3, None, 1, 1) == [[j, j + 1, j + 2] for j in range(20)]:
    print("results ok")
if corpus.run(list(range(20)), leaves_out, 3, None, 1, 1) == [
        [j, None if j == 5 else j + 1, j + 2] for j in range(20)]:
    print("left out ok")
try:
    corpus.run(list(range(20)), fails, 3, None, 1, 1)
except RuntimeError as e:
    print("error: %s" % e)
