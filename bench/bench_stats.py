#!/usr/bin/env python3
"""Medians, spreads and result rows of the benchmarks against a peer.

  bench_stats.py row WHAT UNIT BETTER TARGET OURS "v1 v2 ..." PEER "p1 p2 ..."

prints a line for the reader (medians with min..max, the ratio of the
medians ours/peer and whether it meets the target) and a tab-separated ROW
line with the raw figures, which bench/bench_summary.sh collects. BETTER is
"lower" (a cost: the ratio must be at most TARGET) or "higher" (a rate: at
least TARGET). A row whose figures are missing or not positive makes the
script fail: a benchmark that cannot measure says so instead of printing a
ratio.
"""
import statistics
import sys


def parse(values):
    out = [float(v) for v in values.split()]
    if not out or any(not v > 0 for v in out):
        raise ValueError("no figures: '%s'" % values)
    return out


def spread(values):
    return "%s (%s..%s)" % (fmt(statistics.median(values)), fmt(min(values)), fmt(max(values)))


def fmt(v):
    return "%.4g" % v if abs(v) < 100 else "%.0f" % v


def verdict(ratio, better, target):
    met = ratio <= target if better == "lower" else ratio >= target
    return "%s %.2f: %s" % ("<=" if better == "lower" else ">=", target, "met" if met else "NOT met")


def row(what, unit, better, target, ours_label, ours, peer_label, peer):
    target = float(target)
    if better not in ("lower", "higher"):
        raise ValueError("BETTER is lower or higher, not '%s'" % better)
    a, p = parse(ours), parse(peer)
    ratio = statistics.median(a) / statistics.median(p)
    print("%s: %s %s %s, %s %s %s, ratio %.3f (target %s)" %
          (what, ours_label, spread(a), unit, peer_label, spread(p), unit, ratio, verdict(ratio, better, target)))
    print("\t".join(["ROW", what, unit, better, "%g" % target, ours_label, " ".join("%g" % v for v in a), peer_label,
                     " ".join("%g" % v for v in p)]))


def main(argv):
    if len(argv) == 10 and argv[1] == "row":
        try:
            row(*argv[2:])
            return 0
        except ValueError as e:
            print("%s: cannot measure: %s" % (argv[2], e), file=sys.stderr)
            return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
