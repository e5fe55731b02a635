"""The cost guard: each workload of bench/cost_guard.py costs no more than its figure in
bench/cost_figures.tsv (instructions, bytes, waits or system calls: counts, never time, so a loaded machine
changes nothing). A change that must cost more writes the figures again
(`PYTHONPATH=build .venv/bin/python bench/cost_guard.py --write`) and gives the reason in its commit."""
import os
import shutil
import sys

import pytest

from support import HERE

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench"))
import cost_guard  # noqa: E402

TOOLS = {"instructions": "valgrind", "waits": "strace", "handovers": "strace", "syscalls": "strace", "bytes": None,
         "lookups": None}


def test_every_workload_has_one_figure_and_every_figure_a_workload():
    assert sorted(cost_guard.read_figures()) == sorted(cost_guard.WORKLOADS)


@pytest.mark.parametrize("name", sorted(cost_guard.WORKLOADS))
def test_a_workload_costs_no_more_than_its_figure(name):
    tool = TOOLS[cost_guard.WORKLOADS[name].measure]
    assert tool is None or shutil.which(tool), f"{tool} is missing: scripts/setup.sh installs it"
    figure, what = cost_guard.read_figures()[name]
    count, reported = cost_guard.measure(name)
    assert count <= cost_guard.allowed(name, figure), (
        f"{name} ({what}) costs {count:,} {cost_guard.WORKLOADS[name].measure} against its figure {figure:,} "
        f"({count / max(figure, 1):.3f} times; {reported})")
