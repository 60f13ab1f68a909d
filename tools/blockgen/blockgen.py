#!/usr/bin/env python3
"""Generates the editor's block documents from the schedule model.

  blockgen.py --schema model/specification --texts model/editor/texts.yaml --root . --out DIR
  blockgen.py ... --list     prints the files it would write, one per line

The documents are ".block" files (a JSON header between "---" lines, then an
HTML template) that the editor matches against an event and renders. The
model gives their structure (records, fields, kinds, limits, defaults);
model/editor/texts.yaml gives every text they show. A text a document needs
that the texts file lacks, and an entry of the texts file that no document
uses, stop the run with `<file>:<line>: <message>` and exit status 1, as the
model generator does. Output is deterministic and a file is rewritten only
when its bytes change.

Written so far: the documents of the event and of its criteria, one per
trigger, condition and action kind (with compact variants), and the
heading, "Add" and item documents of the event's three lists and of the
triggers' and actions' context lists.
"""

import argparse
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "modelgen"))

import jinja2  # noqa: E402

from marked import Map, SchemaError, Text, load  # noqa: E402
from modelgen import write_if_changed  # noqa: E402
from schema import flattened_field, read_model  # noqa: E402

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


def lower_last(path):
    """event.triggers[n].notifyPostpone -> event.triggers[n].notifypostpone."""
    head, _, last = path.rpartition(".")
    return f"{head}.{last.lower()}" if head else last.lower()


def variable_name(path):
    """The template variable a control reads its value into."""
    return "$" + "".join(c for c in path if c.isalnum())


class Slot:
    """A field as a document shows it: a kind may give it its own default,
    limits and the type it reads of a value of several types."""

    def __init__(self, field, default=None, limits=None, read=None, unset=None):
        self.field = field
        self.default = default if default is not None else field.default
        self.limits = limits if limits is not None else field.limits
        self.read = read
        self.unset = unset if unset is not None else field.unset

    def optional(self):
        """A field without a default is optional, except a value of several
        types that a record must hold (one not read as unset)."""
        if self.default.kind != "none" or self.field.shape in ("required", "required list"):
            return False
        return self.field.shape != "several" or self.unset == "omitted with default"

    def required_without_default(self):
        return self.default.kind == "none" and not self.optional()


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


class Generator:
    def __init__(self, model, texts):
        self.model = model
        self.texts = texts
        self.env = jinja2.Environment(
            loader=jinja2.FileSystemLoader(str(TEMPLATES)),
            undefined=jinja2.StrictUndefined,
            keep_trailing_newline=True,
            trim_blocks=True,
            lstrip_blocks=True,
            autoescape=False,
        )
        self.env.filters["var"] = variable_name
        self.env.filters["lower_last"] = lower_last
        self.env.globals["raise"] = _raise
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
            "id": f.json.lower(),
            "label": self.texts.text(fields + ["label"], need, f"the label of {record.name}.{f.name}"),
            "description": self.texts.text(fields + ["description"], need,
                                           f"the description of {record.name}.{f.name}"),
            "placeholder": self.texts.text(fields + ["placeholder"], need, "", optional=True),
            "format": self.texts.text(fields + ["format"], need, "", optional=True),
            "suggestion": self.texts.text(fields + ["suggestion"], need, "", optional=True),
            "minlength": None,
            "maxlength": None,
            "min": None,
            "max": None,
            "options": [],
        }
        limits = slot.limits or {}
        if "bytes" in limits:
            field["minlength"], field["maxlength"] = (str(v) for v in limits["bytes"])
        if "min" in limits:
            field["min"] = str(limits["min"])
        if "max" in limits:
            field["max"] = str(limits["max"])

        # A value of several types is shown as the one a kind reads.
        ftype = slot.read or f.type
        scalar = self.model.scalars.get(ftype)
        repr_ = scalar.repr if scalar else ftype
        enum = self.model.enumerations.get(ftype)
        if enum is not None:
            field["kind"] = "set" if f.shape in ("list", "required list") else "choice"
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
        elif repr_ == "string":
            long_text = field["maxlength"] is not None and int(field["maxlength"]) > 1024
            field["kind"] = "textarea" if long_text else "text"
        else:
            raise SchemaError(f.mark, f"no control for a field of type {ftype!r}")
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
            field["set_value"] = field["suggestion"] or ""
        else:
            field["presence"] = "default"
            if d.kind == "hook":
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

    def _sections(self, record, slots, prefix, optional_out):
        """The fields in order: controls for plain fields, anchors alone for
        what other documents render."""
        sections = []
        for slot in slots:
            f = slot.field
            if not flattened_field(f):
                continue
            path = f"{prefix}.{f.json}"
            if f.shape in ("record", "records"):
                # A compact variant leaves an optional record or list out
                # too, and what would be placed inside it with it.
                omitted = optional_out and slot.optional()
                sections.append({"path": path, "name": html_path(path), "anchor_only": True, "omitted": omitted})
                continue
            optional = slot.optional()
            if optional and optional_out:
                sections.append({"path": path, "name": html_path(path), "anchor_only": True, "omitted": True})
                continue
            section = self._control(record, slot, path)
            section["anchor_only"] = False
            section["omitted"] = False
            section["optional"] = optional
            sections.append(section)
        return sections

    # Documents ------------------------------------------------------------

    def _write(self, folder, ident, header, body):
        text = "---\n" + header_json(header) + "\n---\n" + body
        self.documents[f"{folder}/{ident}.block"] = text

    def record(self, ident, name, path, anchor=None, required=False):
        """A record's document and, when it has optional fields, its compact
        variant without them. The event is the root and always present;
        another record shows only a "Customise" (or, required, an "Add")
        button until it holds a value."""
        record = self.model.records[name]
        keys = ["records", name]
        label = self.texts.text(keys + ["label"], record.mark, f"the label of {name}")
        description = self.texts.text(keys + ["description"], record.mark, f"the description of {name}")
        slots = [Slot(f) for f in record.fields]
        full = self._sections(record, slots, path, False)
        has_optional = any(not s["anchor_only"] and s["optional"] for s in full)
        for compact in (False, True) if has_optional else (False,):
            doc = ident + ("_ex_opt" if compact else "")
            sections = self._sections(record, slots, path, compact)
            claim = [path] + [s["path"] for s in sections if not s["anchor_only"]]
            if path == "event":
                match = {"should": [":true"]}
            elif compact:
                match = {"must": [path]}
            else:
                match = {"should": [path]}
            if compact:
                match["never"] = [s["path"] for s in sections if s["omitted"]]
            header = {"id": doc, "match": match, "claim": claim}
            if anchor:
                header["anchor"] = anchor
            body = self.env.get_template("record.block.j2").render(
                ident=doc, pattern=path, group=html_path(path), heading_id=path.rpartition(".")[2].lower(),
                label=label, description=description, sections=sections, root=path == "event",
                required=required, item=None)
            self._write("gen", doc, header, body)

    def kinds(self, list_path, union_name):
        """One document per kind of the list's items, and a compact variant
        for a kind with optional fields."""
        record = self.model.records[union_name]
        enum = record.union["enum"]
        by = record.field(record.union["by"])
        item = self.texts.text(["lists", list_path, "item"], record.mark, f"the item label of {list_path}")
        pattern = list_path + "[n]"
        for kind in record.kinds:
            keys = ["kinds", enum.name, kind.text]
            need = kind.mark
            short = self.texts.text(keys + ["short"], need, "", optional=True)
            label = (self.texts.text(keys + ["label"], need, "", optional=True) or short)
            if not label:
                raise SchemaError(need, f"{self.texts.path} has no label or short label for {enum.name} {kind.text!r}")
            heading = f"{label} {item}"
            description = self.texts.text(keys + ["description"], need,
                                          f"the description of {enum.name} {kind.text!r}")
            # The fields every kind has (but the one that selects the kind),
            # then the kind's own.
            slots = [Slot(record.field(name)) for name in record.common if name != record.union["by"]]
            slots += [Slot(record.field(kf.field), kf.default, kf.limits, kf.read, kf.unset) for kf in kind.fields]
            full = self._sections(record, slots, pattern, False)
            # A compact variant leaves the optional fields out; one that
            # would still ask for a value without a default is not made.
            has_optional = any(not s["anchor_only"] and s["optional"] for s in full) and not any(
                sl.required_without_default() and flattened_field(sl.field) and sl.field.shape not in ("record", "records")
                for sl in slots)
            ident = list_path.replace(".", "-") + "-type-" + kind.text.replace(" ", "")
            selects = f'{pattern}.{by.json}={json.dumps(kind.text)}'
            heading_id = (record.name + kind.text.replace(" ", "")).lower()
            for compact in (False, True) if has_optional else (False,):
                doc = ident + ("_ex_opt" if compact else "")
                sections = self._sections(record, slots, pattern, compact)
                match = {"should": [selects]}
                if compact:
                    match["never"] = [s["path"] for s in sections if s["omitted"]]
                claim = [pattern] + [s["path"] for s in sections if not s["anchor_only"]]
                header = {"id": doc, "match": match, "claim": claim, "anchor": list_path}
                body = self.env.get_template("record.block.j2").render(
                    ident=doc, pattern=pattern, group=html_path(pattern), heading_id=heading_id, label=heading,
                    description=description, sections=sections, root=False, required=False, item=item, var="n")
                self._write("gen", doc, header, body)

    def lists(self):
        """The heading ("-arrayleading") and "Add" ("-arraytrailing")
        documents of the event's lists of kinds."""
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
            enum = record.union["enum"]
            buttons = []
            for v in enum.values:
                kkeys = ["kinds", enum.name, v.text]
                if self.texts.text(kkeys + ["add"], v.mark, "", optional=True) == "none":
                    continue
                short = self.texts.text(kkeys + ["short"], v.mark, f"the short label of {enum.name} {v.text!r}")
                long_label = self.texts.text(kkeys + ["label"], v.mark, "", optional=True) or short
                buttons.append({
                    "id": "add-" + v.text.replace(" ", ""),
                    "category": self.texts.text(kkeys + ["category"], v.mark,
                                                f"the category of {enum.name} {v.text!r}"),
                    "short": short,
                    "value": v.text,
                    "text": f"Add {long_label} {item}",
                })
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
                            path=path, item=item, buttons=buttons))

    def inner_list(self, pattern, record_name):
        """A list of records inside a kind (a notification's context): its
        heading and "Add" documents and the document of one item."""
        record = self.model.records[record_name]
        keys = ["lists", pattern]
        need = record.mark
        label = self.texts.text(keys + ["label"], need, f"the label of {pattern}")
        description = self.texts.text(keys + ["description"], need, f"the description of {pattern}")
        item = self.texts.text(keys + ["item"], need, f"the item label of {pattern}")
        ident = pattern.replace("[n]", "").replace(".", "-").lower()
        group = html_path(pattern)
        self._write("gen", ident + "-arrayleading",
                    {"id": ident + "-arrayleading", "match": {"should": [pattern]},
                     "claim": [pattern + "[leading]"], "sort": pattern + "[leading]", "anchor": pattern.lower()},
                    self.env.get_template("inner_leading.block.j2").render(
                        pattern=pattern, group=group, heading_id=pattern.rpartition(".")[2].lower(), label=label,
                        description=description))
        self._write("gen", ident + "-arraytrailing",
                    {"id": ident + "-arraytrailing", "match": {"should": [pattern]},
                     "claim": [pattern + "[trailing]"], "sort": pattern + "[trailing]", "anchor": pattern.lower()},
                    self.env.get_template("inner_trailing.block.j2").render(pattern=pattern, group=group, item=item))
        item_pattern = pattern + "[m]"
        slots = [Slot(f) for f in record.fields]
        sections = self._sections(record, slots, item_pattern, False)
        claim = [item_pattern] + [s["path"] for s in sections if not s["anchor_only"]]
        header = {"id": ident, "match": {"should": [item_pattern]}, "claim": claim, "anchor": pattern.lower()}
        body = self.env.get_template("record.block.j2").render(
            ident=ident, pattern=item_pattern, group=html_path(item_pattern),
            heading_id=pattern.rpartition(".")[2].lower(), label=item,
            description=self.texts.text(keys + ["item_description"], need, f"the item description of {pattern}"),
            sections=sections, root=False, required=False, item=item, var="m")
        self._write("gen", ident, header, body)

    def run(self):
        self.record("event", "Event", "event")
        self.record("event-criteria", "Criteria", "event.criteria", anchor="event.criteria", required=True)
        self.lists()
        self.kinds("event.triggers", "Trigger")
        self.kinds("event.criteria.conditions", "Condition")
        self.kinds("event.actions", "Action")
        self.inner_list("event.triggers[n].context", "NotificationContextValue")
        self.inner_list("event.actions[n].context", "NotificationContextValue")
        self.texts.check_all_used()
        return dict(sorted(self.documents.items()))


def generate(schema_dir, texts_path, root):
    model = read_model(schema_dir, root)
    texts_path = pathlib.Path(texts_path)
    try:
        shown = str(texts_path.resolve().relative_to(pathlib.Path(root).resolve()))
    except ValueError:
        shown = str(texts_path)
    texts = Texts(load(texts_path.read_text(encoding="utf-8"), shown), shown)
    return Generator(model, texts).run()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--schema", required=True)
    parser.add_argument("--texts", required=True)
    parser.add_argument("--root", default=".")
    parser.add_argument("--out")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args(argv)
    try:
        documents = generate(args.schema, args.texts, args.root)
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
