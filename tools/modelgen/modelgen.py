#!/usr/bin/env python3
"""Generates a model's C++ sources from its schema files.

  modelgen.py --schema model/specification --root . --package specification --out build/generated
  modelgen.py ... --list     prints the files it would write, one per line (a source
                             that a unit compiles: "path (in unit)")
  modelgen.py ... --check    reads and checks the schema, writes nothing

Output is deterministic (same schema, same bytes) and a file is rewritten
only when its bytes change, so that the build recompiles only what a schema
change touched. A fault in the schema stops the run with
`model/<model>/<file>.yaml:<line>: <message>` on standard error and exit status 1.
"""

import argparse
import functools
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import jinja2  # noqa: E402

import layers  # noqa: E402
from cpp import GenerationError, c_string  # noqa: E402
from marked import SchemaError  # noqa: E402
from reader import read_model  # noqa: E402

TEMPLATES = pathlib.Path(__file__).resolve().parent / "templates"
STYLE = pathlib.Path(__file__).resolve().parent / "clang-format.yaml"
# The clang-format whose layout the golden tests hold (scripts/setup installs
# it); another version lays some lines out differently.
CLANG_FORMAT = ("clang-format-14", "clang-format")


def template_environment(folder):
    """The templates of folder as the generators render them (this one and
    the block generator's): an undefined name is an error, a block's own
    line and indent are dropped, a file's last newline is kept."""
    return jinja2.Environment(
        loader=jinja2.FileSystemLoader(str(folder)),
        undefined=jinja2.StrictUndefined,
        keep_trailing_newline=True,
        trim_blocks=True,
        lstrip_blocks=True,
    )


# One environment a process: it keeps each template compiled, so that a
# process that renders models again (the generator's tests render some
# fifteen) compiles them once.
@functools.cache
def environment():
    env = template_environment(TEMPLATES)
    env.filters["cstr"] = c_string
    # "// model/unions.yaml:8": the schema line a generated piece comes from.
    env.filters["mark"] = lambda node: f"// {node.mark}"
    env.globals["fail"] = _fail
    return env


def _fail(message):
    raise GenerationError(message)


def write_if_changed(path, data):
    """Writes data to path unless it already holds exactly that; True when written."""
    path = pathlib.Path(path)
    if path.exists() and path.read_bytes() == data:
        return False
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(data)
    tmp.replace(path)
    return True


def render_all(model, package):
    env = environment()
    out = []
    for item in layers.outputs(model, package):
        text = env.get_template(item.template).render(model=model, package=package, template=item.template,
                                                      **item.context)
        out.append((item.path, text.encode("utf-8")))
    return layout(out)


# What clang-format made of each C++ text this process laid out, by the
# text and its suffix: a process that renders models again (the generator's
# tests do, most files unchanged) lays out only the texts it has not seen.
_laid_out = {}


def layout(rendered):
    """The rendered files with their C++ laid out by clang-format (one run
    for all the texts not laid out before); other files unchanged."""
    out = list(rendered)
    todo = {}
    for i, (path, data) in enumerate(rendered):
        if path.endswith((".h", ".cpp")):
            key = (pathlib.Path(path).suffix, data)
            if key in _laid_out:
                out[i] = (path, _laid_out[key])
            else:
                todo.setdefault(key, []).append(i)
    if not todo:
        return out
    tool = next((shutil.which(name) for name in CLANG_FORMAT if shutil.which(name)), None)
    if tool is None:
        raise GenerationError("clang-format is missing (scripts/setup installs it)")
    with tempfile.TemporaryDirectory(prefix="modelgen-") as tmp:
        files = []
        for n, (suffix, data) in enumerate(todo):
            f = os.path.join(tmp, f"{n}{suffix}")
            pathlib.Path(f).write_bytes(data)
            files.append(f)
        done = subprocess.run([tool, f"--style=file:{STYLE}", "-i", *files], capture_output=True, text=True)
        if done.returncode != 0:
            raise GenerationError(f"clang-format failed: {done.stderr.strip()}")
        for f, (key, indices) in zip(files, todo.items()):
            _laid_out[key] = pathlib.Path(f).read_bytes()
            for i in indices:
                out[i] = (rendered[i][0], _laid_out[key])
    return out


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--schema", required=True, help="folder of the model's *.yaml files")
    p.add_argument("--root", default=".", help="paths in messages are relative to this folder")
    p.add_argument("--package", required=True, help="C++ namespace and output folder (a::b -> a/b)")
    p.add_argument("--out", help="folder that receives the generated tree")
    p.add_argument("--list", action="store_true", help="print the output files and stop")
    p.add_argument("--check", action="store_true", help="check the schema and stop")
    args = p.parse_args(argv)
    try:
        model = read_model(args.schema, args.root)
    except SchemaError as err:
        print(err, file=sys.stderr)
        return 1
    if args.check:
        return 0
    if args.list:
        # A source that a unit compiles says which: "path (in unit)".
        for item in layers.outputs(model, args.package):
            print(f"{item.path} (in {item.unit})" if item.unit else item.path)
        return 0
    if not args.out:
        p.error("--out is needed to generate")
    try:
        rendered = render_all(model, args.package)
    except GenerationError as err:
        print(f"model {args.package}: {err}", file=sys.stderr)
        return 1
    for path, data in rendered:
        write_if_changed(pathlib.Path(args.out) / path, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
