# What bench/run_engine.sh and bench/run_hook.sh share: the engine bench scripts and
# the CPU time of one run.
import glob, os, resource, subprocess, sys

# Both interpreters take their turns on one CPU (BENCH_CPU, else the last one this
# process may use): on this shared host a run that the scheduler moves between
# cores varies by half again, a pinned one by far less.
os.sched_setaffinity(0, {int(os.environ.get("BENCH_CPU", max(os.sched_getaffinity(0))))})


def scripts(here):
    """(name, path, znlua options) of every script in bench/scripts, sorted; a script
    whose first line is "-- standard libraries" runs under `znlua -std`."""
    found = []
    for path in sorted(glob.glob(os.path.join(here, "scripts", "*.lua"))):
        with open(path) as f:
            std = ["-std"] if f.readline().strip() == "-- standard libraries" else []
        found.append((os.path.splitext(os.path.basename(path))[0], path, std))
    return found


def stock(here, script, program="lua5.2"):
    """The stock interpreter's command for a bench script, after the prelude that maps the
    cart library's names onto the stock libraries."""
    return [program, "-e", "dofile('%s')" % os.path.join(here, "prelude.lua"), script]


def run(cmd, keep_output=False):
    """The CPU time (user + system) of the command and its output (None unless kept);
    a failed run ends the bench."""
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, stdout=subprocess.PIPE if keep_output else subprocess.DEVNULL)
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode:
        sys.exit("%s failed" % " ".join(cmd))
    return (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime), p.stdout
