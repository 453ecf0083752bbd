"""What the Python tests of dbftool share: the tool and its work folder from the command
line, running it there, and failures counted rather than stopping at the first.

    DBFTOOL WORK are the test's two arguments.
"""
import os
import subprocess
import sys

DBFTOOL, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)


def dbftool(*args, ok=True):
    """Runs dbftool in the work folder; a failure is an error unless `ok` is False."""
    r = subprocess.run([DBFTOOL, *args], cwd=WORK, env=ENV, capture_output=True)
    if ok and r.returncode != 0:
        raise RuntimeError("dbftool %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r
