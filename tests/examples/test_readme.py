"""The README's "Using the modules" snippets run as written and print what it shows."""

import contextlib
import io
import re
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"
BLOCK = re.compile(r"^```(\w+)\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def usage_blocks():
    text = README.read_text(encoding="utf-8")
    start = text.index("\n## Using the modules\n")
    end = text.index("\n## ", start + 1)
    return [(kind, body) for kind, body in BLOCK.findall(text[start:end])]


def test_the_snippets_print_what_the_readme_shows():
    blocks = usage_blocks()
    # Each snippet is followed by its output.
    assert [kind for kind, _ in blocks] == ["python", "text"] * (len(blocks) // 2) and len(blocks) >= 10
    namespace = {"__name__": "readme"}
    for (_, code), (_, shown) in zip(blocks[::2], blocks[1::2]):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(code, str(README), "exec"), namespace)
        assert printed.getvalue() == shown, code
