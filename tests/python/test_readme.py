"""The README's examples run as printed, and demo.quiet() keeps the trace away wherever sys.stdout points.

Every ```python block of README.md (and of docs/*.md) is a whole program: it runs on its own in a fresh
interpreter, in an empty folder, with the project folder on the path (for demo.quiet). A print call whose
line ends in a comment must print exactly that comment's text."""
import ast
import os
import re
import subprocess
import sys

import pytest

from support import HANG_SECONDS, child_result

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PAGES = ["README.md"] + sorted(os.path.join("docs", f) for f in os.listdir(os.path.join(ROOT, "docs"))
                               if f.endswith(".md"))

# Runs the block at argv[1]; print calls of the block are reported on stderr with their line, since the
# library's trace and the block's own prints share file descriptor 1, which the test drops.
RUNNER = r"""
import builtins, runpy, sys
path, shown = sys.argv[1], builtins.print
def reporting_print(*args, sep=" ", end="\n", file=None, flush=False):
    frame = sys._getframe(1)
    if file is None and frame.f_code.co_filename == path:
        sys.stderr.write(f"PRINT {frame.f_lineno} {sep.join(map(str, args))!r}\n")
    shown(*args, sep=sep, end=end, file=file, flush=flush)
builtins.print = reporting_print
runpy.run_path(path, run_name="__main__")
"""


def python_blocks(page):
    """(first line number, code) of every ```python block of a page."""
    text = open(os.path.join(ROOT, page)).read()
    return [(text.count("\n", 0, m.start()) + 2, m.group(1))
            for m in re.finditer(r"^```python\n(.*?)^```$", text, re.S | re.M)]


def expected_prints(code):
    """Line number within the block -> the text its print call must print."""
    expected = {}
    for number, line in enumerate(code.splitlines(), 1):
        m = re.match(r"\s*print\(.*\)\s+# (.*)$", line)
        if m:
            expected[number] = m.group(1)
    return expected


EXAMPLES = [(page, line, code) for page in PAGES for line, code in python_blocks(page)]


def test_the_readme_starts_with_a_model_that_runs():
    readme = [e for e in EXAMPLES if e[0] == "README.md"]
    assert readme, "README.md has no ```python example"
    _, _, first = readme[0]
    for call in ("tv.Env(", ".convert(", ".enforce", "get_value()", "get_status()", ".end()", "quiet()"):
        assert call in first, call
    assert re.search(r"\.(minimize|minimize_det|maximize)\(", first)


@pytest.mark.parametrize("page,line,code", EXAMPLES, ids=[f"{p}:{n}" for p, n, _ in EXAMPLES])
def test_example_runs_as_printed(page, line, code, tmp_path):
    script = tmp_path / "example.py"
    script.write_text(code)
    # the example runs in another folder: a relative entry of the path would lead nowhere there
    inherited = [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([ROOT] + inherited))
    run = subprocess.run([sys.executable, "-c", RUNNER, str(script)], cwd=tmp_path, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=HANG_SECONDS)
    assert run.returncode == 0, f"{page} line {line}:\n{run.stderr[-3000:]}"
    printed = {}
    for report in re.finditer(r"^PRINT (\d+) (.*)$", run.stderr, re.M):
        printed.setdefault(int(report.group(1)), []).append(ast.literal_eval(report.group(2)))
    for number, text in expected_prints(code).items():
        assert printed.get(number), f"{page} line {line + number - 1}: the print did not run"
        assert set(printed[number]) == {text}, f"{page} line {line + number - 1}: printed {printed[number]}"


def anchors(page):
    """The anchors of a page's headings (outside code blocks), as the project's host makes them."""
    prose = re.sub(r"^```.*?^```$", "", open(os.path.join(ROOT, page)).read(), flags=re.S | re.M)
    return {re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.*)$", prose, re.M)}


@pytest.mark.parametrize("page", PAGES)
def test_links_lead_somewhere(page):
    """Links to sections of the page or of another page (by their headings' anchors) and to files of
    the project."""
    text = open(os.path.join(ROOT, page)).read()
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        path, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        assert os.path.exists(os.path.join(ROOT, linked)), target
        if anchor:
            assert anchor in anchors(linked), target


def test_the_readme_leads_to_every_page_of_the_guide():
    """A page under docs/ that the README does not name is a page nobody finds."""
    text = open(os.path.join(ROOT, "README.md")).read()
    linked = {os.path.normpath(path) for path in re.findall(r"\]\((docs/[^)#\s]+)", text)}
    assert linked == {p for p in PAGES if p.startswith("docs")}


def guide_text():
    """The prose and the examples of every page, as one text."""
    return "\n".join(open(os.path.join(ROOT, page)).read() for page in PAGES)


def test_the_guide_names_only_what_the_module_has():
    """`env.name`, `tv.Name` and `Class.name` in the guide name attributes the module has."""
    import tarvexdemo as tv
    text = guide_text()
    for owner, name in set(re.findall(r"\b(env|tv|tarvexdemo|[A-Z]\w+)\.([A-Za-z_]\w*)", text)):
        holder = tv.Env if owner == "env" else tv if owner in ("tv", "tarvexdemo") else getattr(tv, owner, None)
        if holder is not None:
            assert hasattr(holder, name), f"{owner}.{name}"


def test_the_guide_names_every_method_of_the_module():
    """Every public method of an environment and of the handles it returns is named somewhere in the
    guide, so that nothing the module offers is found only by chance."""
    import tarvexdemo as tv
    text = guide_text()
    missing = [f"{cls.__name__}.{name}" for cls in (tv.Env, tv.Term, tv.Constraint, tv.Permutation,
                                                    tv.ConvexCombination, tv.Partition, tv.Tensor, tv.Canvas,
                                                    tv.LP, tv.EQSystem, tv.Sorting)
               for name in vars(cls) if not name.startswith("_") and not re.search(rf"\b{name}\b", text)]
    assert missing == []


def test_the_contents_list_every_section_in_order():
    """The contents at the top of the README link every ## and ### heading (outside code blocks), in order."""
    text = open(os.path.join(ROOT, "README.md")).read()
    prose = re.sub(r"^```.*?^```$", "", text, flags=re.S | re.M)
    headings = re.findall(r"^#{2,3} (.*)$", prose, re.M)
    contents = prose.split("\nContents:\n\n", 1)[1].split("\n\n", 1)[0]
    listed = re.findall(r"\[([^\]]*)\]\(#[^)]*\)", contents)
    assert listed == headings


def test_quiet_keeps_the_trace_from_a_replaced_stdout_and_gives_it_back():
    """A notebook or a capturing tool replaces sys.stdout; the library then hands its text to that object,
    so quiet() has to point sys.stdout back at the process's own output, which it sends to /dev/null."""
    code = f"""
        import io, sys
        sys.path.insert(0, {ROOT!r})
        import tarvexdemo as tv
        from demo import quiet
        stream = sys.stdout = io.StringIO()
        with quiet():
            e = tv.Env()
            x = e.continuous(0, 1)
            e.minimize_det(x, 50)
            e.end()
        restored = sys.stdout is stream
        print("after")
        print("RESULT", repr((stream.getvalue(), restored)), file=sys.stderr)
        """
    assert child_result(code) == ("after\n", True)


def test_demo_runs():
    run = subprocess.run([sys.executable, os.path.join(ROOT, "demo.py")], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, timeout=HANG_SECONDS)
    assert run.returncode == 0, run.stderr[-2000:]
    assert "Status: timeout" in run.stdout
    assert "Packed value" in run.stdout
