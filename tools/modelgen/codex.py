"""The codex of a model: the label of every enumeration, choice, record,
field, sub-API, route, action parameter and action output, and the
abstracts and discussions the schema writes out.

A model that has a `codex` section gets `NewCodex` (layers.codex), which
files one entry per text into an annotation codex. Labels follow from
names; the schema writes out only the texts that do not:

    codex:
      about: {ui: Ui}                      # the about tree: key -> label
      groupings:                           # nodes no record bears: label -> field labels
        Scheduler Groups: [Performing, On Demand, Scheduled]

and `label`, `abstract` and `discussion` on an enumeration, record, field,
sub-API or operation.

The tree ("main" nodes from the root):

    <enumeration>/choice/<text>      labels: the text's words capitalised
    <record>/<field annotation>      record: its name's words; field: its property-list key's words
    <sub-API>                        its name's words
    <route>                          one component ("classic.itemssetname"): the operation's words
    <route>/parameter/<argument>     an action's arguments, its item's identifier included
    <route>/response/<result>        an action's result; views have none

Every label but a choice's, lower-cased and without spaces and hyphens, is
its node's key (a route's: the part after the sub-API's prefix), and no two
entries share tree, path and tag; a schema that breaks either stops at its
line.
"""

import re

from reading import _fail, _keys, _mapping, _sequence, _text, annotation_name

import apis

ABOUT = "about"
MAIN = ""


class Entry:
    """One text: its tree ("about" or the main tree, ""), its path from the
    tree's root, its tag, its text and the schema line it comes from."""

    def __init__(self, tree, path, tag, text, mark):
        self.tree = tree
        self.path = tuple(path)
        self.tag = tag
        self.text = str(text)
        self.mark = mark


class Grouping:
    def __init__(self, label, fields, mark):
        self.label = label
        self.fields = fields  # field labels (Text) in order
        self.mark = mark


class Section:
    def __init__(self, mark):
        self.mark = mark
        self.about = []  # (key, label) of the about tree's nodes
        self.groupings = []


def key_of(label):
    """The key a label names: lower case, without spaces and hyphens."""
    return re.sub(r"[ -]", "", label.lower())


def capitalised(text):
    """Each word's first letter in upper case, nothing else changed."""
    return " ".join(w[:1].upper() + w[1:] for w in text.split(" "))


def read_section(model, node):
    section = Section(node.mark)
    _keys(node, {"about", "groupings"}, (), "section 'codex'")
    if "about" in node:
        about = _mapping(node["about"], node.where("about"), "about")
        for key, label in about.items():
            section.about.append((key, _text(label, about.where(key), "an about label")))
    if "groupings" in node:
        groupings = _mapping(node["groupings"], node.where("groupings"), "groupings")
        for label, fields in groupings.items():
            items = [_text(f, label.mark, "a field label") for f in _sequence(fields, label.mark, f"fields of {label}")]
            section.groupings.append(Grouping(label, items, label.mark))
    model.codex = section
    check(entries(model))
    return section


def _node(entries, path, label, texts, mark, tree=MAIN):
    """A node's entries: its abstract and discussion, then its label (the
    written one when the schema has it)."""
    for tag in ("abstract", "discussion"):
        if tag in texts:
            entries.append(Entry(tree, path, tag, texts[tag], texts[tag].mark))
    written = texts.get("label")
    entries.append(Entry(tree, path, "label", written if written is not None else label,
                         written.mark if written is not None else mark))


def entries(model):
    """Every entry of the model's codex, in filing order: the about tree, the
    enumerations, the records, the groupings, the sub-APIs, the views, the
    actions; a node's own entries before its children's."""
    out = []
    section = model.codex
    for key, label in section.about:
        out.append(Entry(ABOUT, [key], "label", label, label.mark))
    for e in model.enumerations.values():
        top = e.name.lower()
        _node(out, [top], " ".join(apis.words(e.name)), e.texts, e.mark)
        for v in e.values:
            out.append(Entry(MAIN, [top, "choice", v.text], "label", capitalised(v.text), v.mark))
    for r in model.records.values():
        top = r.name.lower()
        _node(out, [top], " ".join(apis.words(r.name)), r.texts, r.mark)
        for f in r.fields:
            _node(out, [top, annotation_name(f)], capitalised(str(f.plist)), f.texts, f.mark)
    for g in section.groupings:
        top = key_of(g.label)
        out.append(Entry(MAIN, [top], "label", g.label, g.mark))
        for f in g.fields:
            out.append(Entry(MAIN, [top, key_of(f)], "label", f, f.mark))
    area = model.api
    if area is None:
        return out
    for api in area.apis:
        _node(out, [api.prefix], " ".join(apis.words(api.name)), api.texts, api.mark)
    ops = [op for api in area.apis for op in api.operations]
    for op in [o for o in ops if o.query] + [o for o in ops if not o.query]:
        _node(out, [op.route], " ".join(apis.words(op.name)), op.texts, op.mark)
        if op.query:
            continue
        for a in op.arguments:
            out.append(Entry(MAIN, [op.route, "parameter", a.annotation], "label", capitalised(a.plist), a.mark))
        if op.result is not None:
            r = op.result
            out.append(Entry(MAIN, [op.route, "response", r.annotation], "label", capitalised(r.plist), r.mark))
    return out


def check(entries):
    """No two entries share tree, path and tag; every label names its key."""
    seen = {}
    for e in entries:
        at = (e.tree, e.path, e.tag)
        if at in seen:
            _fail(e.mark, f"{'/'.join(e.path)} has two {e.tag}s: the first from {seen[at]}")
        seen[at] = e.mark
        if e.tag != "label":
            continue
        key = e.path[-1]
        if len(e.path) == 3 and e.path[1] == "choice":
            if e.text != capitalised(key):
                _fail(e.mark, f"the label of choice {key!r} is {capitalised(key)!r}, not {e.text!r}")
            continue
        if "." in key and len(e.path) == 1 and e.tree == MAIN:
            key = key.split(".", 1)[1]  # a route: the operation's part
        if key_of(e.text) != key:
            _fail(e.mark, f"label {e.text!r} does not name {'/'.join(e.path)}: write a label whose words are {key!r}")
