"""YAML reading that keeps every scalar as text and every node's line.

PyYAML's usual loaders turn `off` into false and `1` into an integer, and
forget where a value came from. The schema needs neither: its values are
read by the generator according to the field they fill, and every message
about the schema names the file and line at fault. So the document is
composed with the base loader (no implicit types) and turned into Text,
Map and Seq values that remember their line.
"""

import yaml


class SchemaError(Exception):
    """A fault in the schema, reported as `<file>:<line>: <message>`."""

    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")
        self.where = where
        self.message = message


class Mark:
    def __init__(self, path, line):
        self.path = path
        self.line = line

    def __str__(self):
        return f"{self.path}:{self.line}"


class Text(str):
    """A scalar: its text as written, and where it was written."""

    mark = None


class Seq(list):
    mark = None


class Map(dict):
    """A mapping in document order; `marks` holds each key's position."""

    mark = None

    def __init__(self):
        super().__init__()
        self.marks = {}

    def where(self, key):
        return self.marks.get(key, self.mark)


def _convert(node, path):
    mark = Mark(path, node.start_mark.line + 1)
    if isinstance(node, yaml.ScalarNode):
        out = Text(node.value)
        out.mark = mark
        return out
    if isinstance(node, yaml.SequenceNode):
        out = Seq(_convert(item, path) for item in node.value)
        out.mark = mark
        return out
    if isinstance(node, yaml.MappingNode):
        out = Map()
        out.mark = mark
        for key_node, value_node in node.value:
            key = _convert(key_node, path)
            if not isinstance(key, Text):
                raise SchemaError(key.mark, "a key must be plain text")
            if key in out:
                raise SchemaError(key.mark, f"repeated key {key!r} (first at line {out.marks[key].line})")
            out[key] = _convert(value_node, path)
            out.marks[key] = key.mark
        return out
    raise SchemaError(mark, "unsupported YAML node")


# libyaml's reader when PyYAML has it: the same nodes and lines, read ten
# times faster (the generator reads the whole model on every run). Its
# messages differ from the Python reader's, so a document it refuses is read
# again by the Python reader, whose message is the one reported.
_FAST_LOADER = getattr(yaml, "CBaseLoader", None)


def _compose(text, path, loader):
    for event in yaml.parse(text, Loader=loader):
        if isinstance(event, yaml.NodeEvent) and event.anchor is not None:
            raise SchemaError(Mark(path, event.start_mark.line + 1),
                              "anchors and aliases are not part of the schema language"
                              " (quote texts that begin with * or &)")
    return yaml.compose(text, Loader=loader)


def load(text, path):
    """The document in text, read from path (as it is to be reported)."""
    node = None
    try:
        if _FAST_LOADER is not None:
            node = _compose(text, path, _FAST_LOADER)
    except (yaml.YAMLError, SchemaError):
        node = None
    try:
        if node is None:
            node = _compose(text, path, yaml.BaseLoader)
    except yaml.MarkedYAMLError as err:
        mark = err.problem_mark or err.context_mark
        line = mark.line + 1 if mark is not None else 1
        problem = err.problem or err.context or "malformed YAML"
        context = err.context or ""
        if "alias" in context or "anchor" in context:
            problem = "anchors and aliases are not part of the schema language (quote texts that begin with * or &): " + problem
        raise SchemaError(Mark(path, line), problem) from None
    if node is None:
        out = Map()
        out.mark = Mark(path, 1)
        return out
    return _convert(node, path)
