#!/usr/bin/env python3
"""Generates the editor's block documents from the schedule model.

  blockgen.py --schema model/specification --texts model/editor/texts.yaml \
      --tasks model/editor/tasks.yaml --root . --out DIR
  blockgen.py ... --list     prints the files it would write, one per line

The documents are ".block" files (a JSON header between "---" lines, then an
HTML template) that the editor matches against an event and renders. The
model gives their structure (records, fields, kinds, limits, defaults);
model/editor/texts.yaml gives every text they show. A text a document needs
that the texts file lacks, and an entry of the texts file that no document
uses, stop the run with `<file>:<line>: <message>` and exit status 1, as the
model generator does. Output is deterministic and a file is rewritten only
when its bytes change.

Under gen/ it writes one document for every record, kind and list of the
event, walking the model from the event down: records and the kinds of
unions (with compact "_ex_opt" variants that leave the optional fields
out), the heading ("-arrayleading") and "Add" ("-arraytrailing") documents
of each list, and one document per item of a list of plain values or of
records without kinds. With --tasks it also writes the schedule
assistant's task documents under assistant/ (tasks.py).
"""

import argparse
import functools
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "modelgen"))

from marked import Map, SchemaError, Text, load  # noqa: E402
from modelgen import template_environment, write_if_changed  # noqa: E402
from reader import read_model  # noqa: E402
from schema import flattened_field  # noqa: E402
from slot import Slot  # noqa: E402
from tasks import Tasks  # noqa: E402

TEMPLATES = HERE / "templates"


class Texts:
    """The texts file, with every entry the documents use marked as used."""

    def __init__(self, root, path):
        self.root = root
        self.path = path
        self.used = set()

    def entry(self, keys, needed_by, what):
        """The map at keys (each step must exist), else a fault at needed_by."""
        node = self.root
        walked = []
        for key in keys:
            walked.append(key)
            if not isinstance(node, Map) or key not in node:
                raise SchemaError(needed_by, f"{self.path} has no {'.'.join(walked)!r} ({what})")
            node = node[key]
        return node

    def has(self, keys):
        """Whether the texts file holds an entry at keys."""
        node = self.root
        for key in keys:
            if not isinstance(node, Map) or key not in node:
                return False
            node = node[key]
        return True

    def text(self, keys, needed_by, what, optional=False):
        """The text at keys, marked used; None for an optional one that is absent."""
        parent = self.root
        for key in keys[:-1]:
            if not isinstance(parent, Map) or key not in parent:
                if optional:
                    return None
                raise SchemaError(needed_by, f"{self.path} has no {'.'.join(keys)!r} ({what})")
            parent = parent[key]
        last = keys[-1]
        if not isinstance(parent, Map) or last not in parent:
            if optional:
                return None
            raise SchemaError(needed_by, f"{self.path} has no {'.'.join(keys)!r} ({what})")
        value = parent[last]
        if not isinstance(value, Text):
            raise SchemaError(value.mark, f"{'.'.join(keys)} must be a text")
        self.used.add(id(value))
        return str(value)

    def check_all_used(self):
        """Fails at the first text (in file order) that no document used."""
        unused = []

        def walk(node, keys):
            if isinstance(node, Text):
                if id(node) not in self.used:
                    unused.append((node.mark.line, node.mark, ".".join(keys)))
                return
            if isinstance(node, Map):
                for key, value in node.items():
                    walk(value, keys + [key])
                return
            for i, value in enumerate(node):
                walk(value, keys + [str(i)])

        walk(self.root, [])
        if unused:
            unused.sort(key=lambda u: u[0])
            _, mark, name = unused[0]
            raise SchemaError(mark, f"{name!r} names nothing the documents show")


def anchor_id(path):
    """The identifier of a field's anchor element: its path with the names
    in lower case (event.triggers[n].notifypostpone), before the indexes
    are filled in."""
    return path.lower()


def variable_name(path):
    """The template variable a control reads its value into."""
    return "$" + "".join(c for c in path if c.isalnum())


# The form operation that sets a field of each kind from a text.
OPERATIONS = {"int": ":int", "float": ":float", "bool": ":bool", "set": ":choice", "uuid": "",
              "datetime": ":datetime", "timeofday": ":time"}


def html_path(path):
    """A pattern as a form names it: variables as the match's indexes."""
    for var in ("n", "m"):
        path = path.replace(f"[{var}]", "[{{$.Match.%s}}]" % var)
    return path


def option_id(text):
    """An enumeration text as an element identifier: lower case, blanks as
    "-", other characters that are not letters or digits left out."""
    out = []
    for c in text.lower():
        if c.isalnum():
            out.append(c)
        elif c == " ":
            out.append("-")
    return "".join(out)


def header_json(header):
    """The header as the documents write it: one JSON object, keys in the
    reader's order, "<", ">" and "&" escaped as the system's encoder does."""
    text = json.dumps(header, ensure_ascii=False, indent=2)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def _raise(message):
    raise ValueError(message)


# A record shown inside the document of the kind that holds it, as a
# nested structure: an application to launch is the whole of its action.
INLINE = {"ApplicationDescription"}

# Records shown whole even while their fields are unset: a power-source
# filter and a criterion on sampled values are short enough that leaving
# their fields out would leave nothing to edit.
WHOLE = {"PowerSourceFilter", "SampleCriterion"}


class Position:
    """A place of the event that documents render: its pattern (with the
    variables n and m), the identifier its documents start with, and, for
    a list item, the list, the item's label and its variable."""

    def __init__(self, pattern, ident, heading_id, label=None, description=None, required=False,
                 item=None, var=None, list_pattern=None):
        self.pattern = pattern
        self.ident = ident
        self.heading_id = heading_id
        self.label = label
        self.description = description
        self.required = required
        self.item = item
        self.var = var
        self.list_pattern = list_pattern

    @property
    def anchor(self):
        return anchor_id(self.list_pattern or self.pattern)


# One environment a process: it keeps each template compiled, so that a
# process that generates again (the generator's tests do, a dozen times)
# compiles them once.
@functools.cache
def environment():
    env = template_environment(TEMPLATES)
    env.filters["var"] = variable_name
    env.globals["raise"] = _raise
    return env


class Generator:
    def __init__(self, model, texts):
        self.model = model
        self.texts = texts
        self.env = environment()
        self.documents = {}

    # Fields ---------------------------------------------------------------

    def _control(self, record, slot, path):
        """What a field's section shows, by the field's kind."""
        f = slot.field
        fields = ["records", record.name, "fields", f.json]
        need = f.mark
        field = {
            "path": path,
            "name": html_path(path),
            "anchor": html_path(anchor_id(path)),
            "id": f.json.lower(),
            "label": self.texts.text(fields + ["label"], need, f"the label of {record.name}.{f.name}"),
            "description": self.texts.text(fields + ["description"], need,
                                           f"the description of {record.name}.{f.name}"),
            "placeholder": self.texts.text(fields + ["placeholder"], need, "", optional=True),
            "format": self.texts.text(fields + ["format"], need, "", optional=True),
            "suggestion": self.texts.text(fields + ["suggestion"], need, "", optional=True),
            "file": self.texts.text(fields + ["file"], need, "", optional=True),
            "accept": self.texts.text(fields + ["accept"], need, "", optional=True),
            "minlength": None,
            "maxlength": None,
            "min": None,
            "max": None,
            "options": [],
        }
        self._kind_of(field, f, slot.read or f.type, slot.limits or {}, f.shape in ("list", "required list"))
        operation = OPERATIONS.get(field["kind"], "")

        # What the section offers while the field holds no value.
        d = slot.default
        if f.shape in ("required", "required list"):
            field["presence"] = "required"
            field["default"] = ""
        elif d.kind == "none":
            field["presence"] = "optional"
            field["default"] = ""
            field["set_name"] = field["name"] + operation
            # An enumeration has no empty text: without a suggestion its
            # "Add" sets the first value, which the user then changes.
            first = field["options"][0]["value"] if field["kind"] == "choice" and field["options"] else ""
            field["set_value"] = field["suggestion"] or first
        else:
            field["presence"] = "default"
            if d.kind in ("hook", "new"):
                shown, value = "(dynamic)", ""
            elif isinstance(d.value, list):
                shown = value = ",".join(d.value)
            else:
                shown = value = str(d.value)
            if field["kind"] == "timeofday" and value:
                shown = value = "{{timeLocal %s}}" % value
            field["default"] = shown
            field["set_name"] = field["name"] + operation
            field["set_value"] = value
        return field

    def _kind_of(self, field, f, ftype, limits, many):
        """Sets the control's kind, limits and options from the field's type."""
        if "bytes" in limits:
            field["minlength"], field["maxlength"] = (str(v) for v in limits["bytes"])
        if "min" in limits:
            field["min"] = str(limits["min"])
        if "max" in limits:
            field["max"] = str(limits["max"])
        scalar = self.model.scalars.get(ftype)
        repr_ = scalar.repr if scalar else ftype
        enum = self.model.enumerations.get(ftype)
        if enum is not None:
            field["kind"] = "set" if many else "choice"
            for v in enum.values:
                keys = ["enumerations", enum.name, v.text]
                field["options"].append({
                    "value": v.text,
                    "id": option_id(v.text),
                    "label": self.texts.text(keys + ["label"], v.mark, f"the label of {enum.name} {v.text!r}"),
                    "tooltip": self.texts.text(keys + ["tooltip"], v.mark, f"the tooltip of {enum.name} {v.text!r}"),
                })
        elif ftype == "UniqueID":
            field["kind"] = "uuid"
        elif limits.get("validator") == "SecondsFromMidnightDynamicValidator":
            field["kind"] = "timeofday"
        elif repr_ == "bool":
            field["kind"] = "bool"
        elif repr_ == "int64":
            field["kind"] = "int"
        elif repr_ == "double":
            field["kind"] = "float"
        elif repr_ == "time":
            field["kind"] = "datetime"
        elif repr_ == "string" and field["file"]:
            if field["file"] not in ("file", "directory"):
                raise SchemaError(f.mark, f"the file kind of {f.name} is {field['file']!r}, not file or directory")
            field["kind"] = "path"
        elif repr_ == "string":
            long_text = field["maxlength"] is not None and int(field["maxlength"]) > 1024
            field["kind"] = "textarea" if long_text else "text"
        else:
            raise SchemaError(f.mark, f"no control for a field of type {ftype!r}")

    def _sections(self, record, slots, prefix, optional_out):
        """The fields in order: controls for plain fields, a nested structure
        for a record shown inline, anchors alone for what other documents
        render."""
        sections = []
        for slot in slots:
            f = slot.field
            if not flattened_field(f):
                continue
            path = f"{prefix}.{f.json}"
            anchor = html_path(anchor_id(path))
            target = self.model.records.get(f.type)
            rendered_elsewhere = f.shape in ("record", "records") or (
                f.shape in ("list", "required list") and f.type not in self.model.enumerations)
            if f.shape == "record" and target.name in INLINE:
                sections.append(self._structure(record, slot, target, path))
                continue
            if rendered_elsewhere:
                # A compact variant leaves an optional record or list out
                # too, and what would be placed inside it with it.
                omitted = optional_out and slot.optional()
                sections.append({"path": path, "name": html_path(path), "anchor": anchor, "anchor_only": True,
                                 "omitted": omitted})
                continue
            optional = slot.optional()
            if optional and optional_out:
                sections.append({"path": path, "name": html_path(path), "anchor": anchor, "anchor_only": True,
                                 "omitted": True})
                continue
            section = self._control(record, slot, path)
            section["anchor_only"] = False
            section["omitted"] = False
            section["optional"] = optional
            sections.append(section)
        return sections

    def _structure(self, parent, slot, record, path):
        """A nested record shown in its parent's document."""
        f = slot.field
        keys = ["records", parent.name, "fields", f.json]
        return {
            "structure": True,
            "path": path,
            "name": html_path(path),
            "anchor": html_path(anchor_id(path)),
            "id": f.json.lower(),
            "label": self.texts.text(keys + ["label"], f.mark, f"the label of {parent.name}.{f.name}"),
            "description": self.texts.text(keys + ["description"], f.mark,
                                           f"the description of {parent.name}.{f.name}"),
            "required": bool((slot.limits or {}).get("required")),
            "sections": self._sections(record, [Slot(g) for g in record.fields], path, False),
            "anchor_only": False,
            "omitted": False,
            "optional": False,
        }

    @staticmethod
    def _claims(pattern, sections):
        claim = [pattern]
        for s in sections:
            if s.get("structure"):
                claim += Generator._claims(s["path"], s["sections"])
            elif not s["anchor_only"] and s["path"] != pattern:
                claim.append(s["path"])
        return claim

    # Documents ------------------------------------------------------------

    def _write(self, folder, ident, header, body):
        text = "---\n" + header_json(header) + "\n---\n" + body
        self.documents[f"{folder}/{ident}.block"] = text

    def _render(self, pos, slots, record, selects, ident, label, description, root=False, deprecated=None,
                whole=False):
        """A record's or kind's document at pos and, when it has optional
        fields, its compact variant without them."""
        full = self._sections(record, slots, pos.pattern, False)
        has_optional = not whole and any(not s["anchor_only"] and s.get("optional") for s in full) and not any(
            sl.required_without_default() and flattened_field(sl.field) and sl.field.shape not in ("record", "records")
            for sl in slots)
        for compact in (False, True) if has_optional else (False,):
            doc = ident + ("_ex_opt" if compact else "")
            sections = self._sections(record, slots, pos.pattern, compact)
            if selects is not None:
                match = {"should": [selects]}
            elif compact:
                match = {"must": [pos.pattern]}
            else:
                match = {"should": [pos.pattern]}
            if compact:
                match["never"] = [s["path"] for s in sections if s["omitted"]]
            header = {"id": doc, "match": match, "claim": self._claims(pos.pattern, sections)}
            if not root:
                header["anchor"] = pos.anchor
            body = self.env.get_template("record.block.j2").render(
                ident=doc, pattern=pos.pattern, group=html_path(pos.pattern), heading_id=pos.heading_id,
                label=label, description=description, sections=sections, root=root, required=pos.required,
                item=pos.item, var=pos.var, deprecated=deprecated)
            self._write("gen", doc, header, body)

    def record(self, pos, name, root=False):
        """The document of a record without kinds."""
        record = self.model.records[name]
        self._render(pos, [Slot(f) for f in record.fields], record, ":true" if root else None, pos.ident,
                     pos.label, pos.description, root=root, whole=name in WHOLE)
        self.nested(record, record.fields, pos)

    def kinds(self, pos, union_name):
        """One document per kind of the union at pos (with a compact variant
        for a kind with optional fields). Below the event's lists every kind
        has one, for its heading and buttons; elsewhere only a kind that
        shows a field does."""
        record = self.model.records[union_name]
        enum = record.union["enum"]
        by = record.field(record.union["by"])
        top = pos.list_pattern in TOP_LISTS
        for kind in record.kinds:
            keys = ["kinds", enum.name, kind.text]
            need = kind.mark
            # The fields every kind has (but the one that selects the kind),
            # then the kind's own.
            slots = [Slot(record.field(name)) for name in record.common if name != record.union["by"]]
            slots += [Slot(record.field(kf.field), kf.default, kf.limits, kf.read, kf.unset) for kf in kind.fields]
            if not top and not any(flattened_field(sl.field) for sl in slots):
                continue
            if top:
                short = self.texts.text(keys + ["short"], need, "", optional=True)
                label = self.texts.text(keys + ["label"], need, "", optional=True) or short
                if not label:
                    raise SchemaError(need, f"{self.texts.path} has no label or short label for {enum.name} "
                                            f"{kind.text!r}")
                heading = f"{label} {pos.item}"
            else:
                heading = self.texts.text(keys + ["label"], need, f"the label of {enum.name} {kind.text!r}")
            description = self.texts.text(keys + ["description"], need,
                                          f"the description of {enum.name} {kind.text!r}")
            deprecated = self.texts.text(keys + ["deprecated"], need, "", optional=True)
            ident = f"{pos.ident}-{by.json.lower()}-{kind.text.replace(' ', '')}"
            selects = f'{pos.pattern}.{by.json}={json.dumps(kind.text)}'
            kpos = Position(pos.pattern, ident, pos.heading_id, required=pos.required, item=pos.item, var=pos.var,
                            list_pattern=pos.list_pattern)
            if pos.item is not None:
                kpos.heading_id = (record.name + kind.text.replace(" ", "")).lower()
            self._render(kpos, slots, record, selects, ident, heading, description, deprecated=deprecated,
                         whole=union_name in WHOLE)
        fields = []
        for name in record.common:
            fields.append(record.field(name))
        for kind in record.kinds:
            fields += [record.field(kf.field) for kf in kind.fields]
        self.nested(record, fields, pos)

    def nested(self, record, fields, pos):
        """The documents of the records and lists that the fields of a
        record hold, each once, in the model's order."""
        seen = set()
        for f in record.fields:
            if f not in fields or f.name in seen or not flattened_field(f):
                continue
            seen.add(f.name)
            path = f"{pos.pattern}.{f.json}"
            ident = f"{pos.ident}-{f.json.lower()}"
            target = self.model.records.get(f.type)
            keys = ["records", record.name, "fields", f.json]
            if f.shape == "record" and target.name in INLINE:
                self.nested(target, target.fields, Position(path, ident, f.json.lower()))
            elif f.shape == "record":
                label = self.texts.text(keys + ["label"], f.mark, f"the label of {record.name}.{f.name}")
                description = self.texts.text(keys + ["description"], f.mark,
                                              f"the description of {record.name}.{f.name}")
                npos = Position(path, ident, f.json.lower(), label, description,
                                required=bool(f.limits.get("required")))
                if target.union:
                    self.kinds(npos, target.name)
                else:
                    self.record(npos, target.name)
            elif f.shape == "records" and path not in TOP_LISTS:
                self.inner_list(record, f, path, ident, target)
            elif f.shape in ("list", "required list") and f.type not in self.model.enumerations:
                self.inner_list(record, f, path, ident, None)

    def inner_list(self, record, f, pattern, ident, target):
        """A list inside a record: its heading and "Add" documents, and the
        documents of one item (one per kind for a list of kinds)."""
        entry = ["lists", pattern] if self.texts.has(["lists", pattern]) else ["records", record.name, "fields", f.json]
        need = f.mark
        label = self.texts.text(entry + ["label"], need, f"the label of {pattern}")
        description = self.texts.text(entry + ["description"], need, f"the description of {pattern}")
        item = self.texts.text(entry + ["item"], need, f"the item label of {pattern}")
        group = html_path(pattern)
        buttons = None
        if target is not None and target.union:
            buttons = self._add_buttons(target.union["enum"], pattern, item, kind_label_only=True)
        self._write("gen", ident + "-arrayleading",
                    {"id": ident + "-arrayleading", "match": {"should": [pattern]},
                     "claim": [pattern + "[leading]"], "sort": pattern + "[leading]", "anchor": anchor_id(pattern)},
                    self.env.get_template("inner_leading.block.j2").render(
                        pattern=pattern, group=group, heading_id=f.json.lower(), label=label,
                        description=description))
        self._write("gen", ident + "-arraytrailing",
                    {"id": ident + "-arraytrailing", "match": {"should": [pattern]},
                     "claim": [pattern + "[trailing]"], "sort": pattern + "[trailing]", "anchor": anchor_id(pattern)},
                    self.env.get_template("list_trailing.block.j2").render(
                        path=group, pattern=pattern, item=item, buttons=buttons))
        item_pattern = pattern + "[m]"
        pos = Position(item_pattern, ident, f.json.lower(), item=item, var="m", list_pattern=pattern)
        if target is not None and target.union:
            self.kinds(pos, target.name)
            return
        item_description = self.texts.text(entry + ["item_description"], need,
                                           f"the item description of {pattern}")
        if target is not None:
            slots = [Slot(g) for g in target.fields]
            sections = self._sections(target, slots, item_pattern, False)
        else:
            section = self._plain_item(entry, f, item_pattern, item, need)
            sections = [section]
        header = {"id": ident, "match": {"should": [item_pattern]}, "claim": self._claims(item_pattern, sections),
                  "anchor": anchor_id(pattern)}
        body = self.env.get_template("record.block.j2").render(
            ident=ident, pattern=item_pattern, group=html_path(item_pattern), heading_id=f.json.lower(), label=item,
            description=item_description, sections=sections, root=False, required=False, item=item, var="m",
            deprecated=None)
        self._write("gen", ident, header, body)
        if target is not None:
            self.nested(target, target.fields, pos)

    def _plain_item(self, entry, f, path, label, need):
        """One value of a list of plain values, as its own field: the
        list's item texts (or a task's) name it."""
        section = {"path": path, "name": html_path(path), "id": f.json.lower(),
                   "label": label, "description": None, "presence": "required", "default": "",
                   "placeholder": None, "minlength": None, "maxlength": None, "min": None, "max": None,
                   "options": [], "anchor_only": False, "omitted": False, "optional": False, "plain": True}
        for key in ("format", "suggestion", "file", "accept"):
            section[key] = self.texts.text(entry + ["items", key], need, "", optional=True)
        self._kind_of(section, f, f.type, {}, False)
        return section

    def _add_buttons(self, enum, path, item, kind_label_only=False):
        """The "Add" buttons of a list of kinds, in the enumeration's order."""
        buttons = []
        for v in enum.values:
            kkeys = ["kinds", enum.name, v.text]
            if self.texts.text(kkeys + ["add"], v.mark, "", optional=True) == "none":
                continue
            short = self.texts.text(kkeys + ["short"], v.mark, f"the short label of {enum.name} {v.text!r}")
            long_label = self.texts.text(kkeys + ["label"], v.mark, "", optional=True) or short
            buttons.append({
                "id": "add-" + v.text.replace(" ", ""),
                "category": self.texts.text(kkeys + ["category"], v.mark, f"the category of {enum.name} {v.text!r}"),
                "short": short,
                "value": v.text,
                "text": f"Add {long_label}" if kind_label_only else f"Add {long_label} {item}",
            })
        return buttons

    def lists(self):
        """The heading ("-arrayleading") and "Add" ("-arraytrailing")
        documents of the event's lists of kinds, and their kinds'."""
        lists = self.texts.entry(["lists"], self.model.records["Event"].mark, "the event's lists")
        for path, record_path, item_record in (
            ("event.triggers", ["Triggers"], "Trigger"),
            ("event.actions", ["Actions"], "Action"),
            ("event.criteria.conditions", ["Criteria", "Conditions"], "Condition"),
        ):
            entry = lists.get(path)
            mark = entry.mark if entry is not None else lists.mark
            keys = ["lists", path]
            label = self.texts.text(keys + ["label"], mark, f"the label of {path}")
            description = self.texts.text(keys + ["description"], mark, f"the description of {path}")
            item = self.texts.text(keys + ["item"], mark, f"the item label of {path}")
            record = self.model.records[item_record]
            buttons = self._add_buttons(record.union["enum"], path, item)
            ident = path.replace(".", "-")
            # The list as the record holds it: $.Root.PrivateCriteria.PrivateConditions.
            chain = ["Private" + name for name in record_path]
            self._write("gen", ident + "-arrayleading",
                        {"id": ident + "-arrayleading", "match": {"should": [path]},
                         "claim": [path + "[leading]"], "sort": path + "[leading]", "anchor": path},
                        self.env.get_template("list_leading.block.j2").render(
                            path=path, heading_id=path.rpartition(".")[2].lower(), label=label,
                            description=description, chain=chain))
            self._write("gen", ident + "-arraytrailing",
                        {"id": ident + "-arraytrailing", "match": {"should": [path]},
                         "claim": [path + "[trailing]"], "sort": path + "[trailing]", "anchor": path},
                        self.env.get_template("list_trailing.block.j2").render(
                            path=path, pattern=path, item=item, buttons=buttons))
            self.kinds(Position(path + "[n]", ident, None, item=item, var="n", list_pattern=path), item_record)

    def run(self, tasks=None, tasks_path=None):
        event = self.model.records["Event"]
        keys = ["records", "Event"]
        self.record(Position("event", "event", "event",
                             self.texts.text(keys + ["label"], event.mark, "the label of Event"),
                             self.texts.text(keys + ["description"], event.mark, "the description of Event")),
                    "Event", root=True)
        self.lists()
        if tasks is not None:
            Tasks(self, tasks, tasks_path).run()
        self.texts.check_all_used()
        return dict(sorted(self.documents.items()))


# The event's lists, whose items are rendered under the variable n.
TOP_LISTS = ("event.triggers", "event.actions", "event.criteria.conditions")


def _shown(path, root):
    """A path as messages name it: relative to the checkout when inside it."""
    path = pathlib.Path(path)
    try:
        return str(path.resolve().relative_to(pathlib.Path(root).resolve()))
    except ValueError:
        return str(path)


def generate(schema_dir, texts_path, root, tasks_path=None):
    model = read_model(schema_dir, root)
    shown = _shown(texts_path, root)
    texts = Texts(load(pathlib.Path(texts_path).read_text(encoding="utf-8"), shown), shown)
    tasks = None
    if tasks_path is not None:
        tasks_shown = _shown(tasks_path, root)
        tasks = load(pathlib.Path(tasks_path).read_text(encoding="utf-8"), tasks_shown)
        tasks_path = tasks_shown
    return Generator(model, texts).run(tasks, tasks_path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--schema", required=True)
    parser.add_argument("--texts", required=True)
    parser.add_argument("--tasks")
    parser.add_argument("--root", default=".")
    parser.add_argument("--out")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args(argv)
    try:
        documents = generate(args.schema, args.texts, args.root, args.tasks)
    except SchemaError as err:
        print(err, file=sys.stderr)
        return 1
    if args.list:
        for name in documents:
            print(name)
        return 0
    if not args.out:
        parser.error("--out or --list is required")
    for name, text in documents.items():
        write_if_changed(pathlib.Path(args.out) / name, text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
