"""Reading a model folder: its schema files into one checked model
(schema.py), with the API area (apis.py) and the codex (codex.py) it holds.
The one module that knows all three, so that none of them knows another
that builds on it.
"""

import pathlib

import apis
import codex
import schema
from marked import Mark, SchemaError


def read_model(schema_dir, root):
    """Reads every *.yaml under schema_dir (sorted), reporting paths relative to root."""
    model = schema.Model()
    schema_dir = pathlib.Path(schema_dir)
    files = sorted(schema_dir.rglob("*.yaml"))
    if not files:
        raise SchemaError(Mark(str(schema_dir), 0), "no schema files")
    for path in files:
        try:
            shown = path.resolve().relative_to(pathlib.Path(root).resolve())
        except ValueError:
            shown = path
        model.read(path.read_text(encoding="utf-8"), str(shown))
    model.check(apis.read_area, codex.read_section)
    return model
