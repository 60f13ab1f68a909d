"""What every part of the schema language reads a node with: the built-in
types, the checks of a node's kind, keys and values, and the codex texts a
node writes out. The model (schema.py), its API area (apis.py), its codex
(codex.py) and the C++ names (cpp.py) all build on it, and it on none of
them.
"""

import re

from marked import Map, SchemaError, Seq, Text

# Types every model may name without declaring them.
BUILTINS = {
    "string": "std::string",
    "bool": "bool",
    "int64": "int64_t",
    "double": "double",
    "time": "base::Time",
    "duration": "base::Duration",
    "bytes": "std::vector<uint8_t>",
}

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# What a model's codex files on a node besides the label its name gives: a
# label written out where the name's words do not give it, a one-sentence
# summary and a longer note (codex.py).
ANNOTATION_KEYS = ("label", "abstract", "discussion")


def _fail(where, message):
    raise SchemaError(where, message)


def _mapping(node, where, what):
    if not isinstance(node, Map):
        _fail(getattr(node, "mark", where), f"{what} must be a mapping")
    return node


def _sequence(node, where, what):
    if not isinstance(node, Seq):
        _fail(getattr(node, "mark", where), f"{what} must be a list")
    return node


def _text(node, where, what):
    if not isinstance(node, Text):
        _fail(getattr(node, "mark", where), f"{what} must be a text")
    return node


def _keys(node, allowed, required, what):
    for key in node:
        if key not in allowed:
            _fail(node.where(key), f"unknown key {key!r} in {what} (known: {', '.join(sorted(allowed))})")
    for key in required:
        if key not in node:
            _fail(node.mark, f"{what} lacks {key!r}")


def _ident(node, what):
    _text(node, node.mark, what)
    if not IDENT.match(node):
        _fail(node.mark, f"{what} {node!r} is not a C++ identifier")
    return node


def _flag(node, what):
    _text(node, node.mark, what)
    if node not in ("true", "false"):
        _fail(node.mark, f"{what} must be true or false, not {node!r}")
    return node == "true"


def _int(node, what):
    _text(node, node.mark, what)
    if not re.match(r"^-?[0-9]+$", node):
        _fail(node.mark, f"{what} must be an integer, not {node!r}")
    return int(node)


def annotations(node, what):
    """The codex texts a schema node writes out: tag -> Text (with its mark)."""
    out = {}
    for key in ANNOTATION_KEYS:
        if key in node:
            out[key] = _text(node[key], node.where(key), f"the {key} of {what}")
            if out[key] == "":
                _fail(node.where(key), f"the {key} of {what} is empty: leave it out")
    return out


def annotation_name(f):
    return f.annotation if f.annotation is not None else f.json.lower()
