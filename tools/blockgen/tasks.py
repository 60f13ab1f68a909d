"""The schedule assistant's task documents, from model/editor/tasks.yaml.

A task joins an action and a trigger of the tasks file into one event
record, its "template". Its document claims the whole event and matches
exactly the events the task could have made: "must" pins each kind and
fixed value (a program path, an inline script or an image by the MD5 of
its text) and requires each edited value the record holds, "should" names
the name, the notes and the edited fields, and "never" holds the first
index past each list the record has, the conditions, and every optional
field the record leaves unset. Its body shows one step per part that has
fields to edit, then the step "Why" with the name and the notes.
"""

import hashlib
import json
import re

from marked import Map, SchemaError, Seq
from schema import flattened_field
from slot import Slot

# Fixed values long enough to be pinned by their digest.
DIGESTED = {"executable", "inline", "image"}

SEGMENT = re.compile(r"^([A-Za-z]+)(?:\[(\d+)\])?$")


def _query_text(value):
    """A value as the query language writes it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return json.dumps(value)
    return json.dumps(value, ensure_ascii=False)


class Tasks:
    def __init__(self, generator, tasks, path):
        self.g = generator
        self.model = generator.model
        self.tasks = tasks
        self.path = path
        self.used = set()

    # The record ---------------------------------------------------------

    def _slots(self, record, value, mark):
        """The fields of a record as value's kind shows them (all of a
        record without kinds), the selector first."""
        if not record.union:
            return None, [Slot(f) for f in record.fields]
        by = record.field(record.union["by"])
        text = value.get(by.json) if isinstance(value, dict) else None
        kind = None
        for k in record.kinds:
            if k.text == (text if text is not None else record.union["default"].text):
                kind = k
        if kind is None:
            raise SchemaError(mark, f"{record.name} has no kind {text!r}")
        slots = [Slot(record.field(name)) for name in record.common if name != record.union["by"]]
        slots += [Slot(record.field(kf.field), kf.default, kf.limits, kf.read, kf.unset) for kf in kind.fields]
        return by, slots

    def _scalar(self, ftype, text, mark):
        enum = self.model.enumerations.get(ftype)
        if enum is not None:
            if text not in [v.text for v in enum.values]:
                raise SchemaError(mark, f"{text!r} is no text of {enum.name}")
            return str(text)
        scalar = self.model.scalars.get(ftype)
        repr_ = scalar.repr if scalar else ftype
        if repr_ == "int64":
            return int(text)
        if repr_ == "double":
            return float(text)
        if repr_ == "bool":
            if text not in ("true", "false"):
                raise SchemaError(mark, f"{text!r} is no boolean")
            return text == "true"
        return str(text)

    def _typed(self, record, raw):
        """The record of raw texts as its JSON value, keys in the model's
        order; an unknown key stops at its line."""
        if not isinstance(raw, Map):
            raise SchemaError(raw.mark, f"a {record.name} must be a mapping")
        by, slots = self._slots(record, raw, raw.mark)
        fields = ([by] if by else []) + [s.field for s in slots]
        known = {f.json: f for f in fields}
        for key in raw:
            if key not in known:
                raise SchemaError(raw.where(key), f"{record.name} of this kind has no field {key!r}")
        out = {}
        for f in fields:
            if f.json not in raw:
                continue
            v = raw[f.json]
            target = self.model.records.get(f.type)
            if f.shape == "record":
                out[f.json] = self._typed(target, v)
            elif f.shape == "records":
                out[f.json] = [self._typed(target, item) for item in v]
            elif f.shape in ("list", "required list"):
                if not isinstance(v, Seq):
                    raise SchemaError(v.mark, f"{f.json} must be a list")
                out[f.json] = [self._scalar(f.type, item, item.mark) for item in v]
            else:
                out[f.json] = self._scalar(f.type, v, v.mark)
        return out

    # The header -------------------------------------------------------

    def _criteria(self, record, value, path, edited, must, never):
        """Pins what value fixes, requires what it holds and the task edits,
        and excludes what it leaves out."""
        by, slots = self._slots(record, value, None)
        if by is not None and by.json in value:
            must.append(f"{path}.{by.json}={_query_text(value[by.json])}")
        for slot in slots:
            f = slot.field
            if not flattened_field(f):
                continue
            fpath = f"{path}.{f.json}"
            if value.get(f.json) is None:
                if fpath not in edited and slot.optional():
                    never.append(f"{fpath}:exists")
                continue
            v = value[f.json]
            target = self.model.records.get(f.type)
            if f.shape == "record":
                self._criteria(target, v, fpath, edited, must, never)
            elif f.shape == "records":
                for i, item in enumerate(v):
                    self._criteria(target, item, f"{fpath}[{i}]", edited, must, never)
                never.append(f"{fpath}[{len(v)}]")
            elif f.shape in ("list", "required list"):
                if fpath in edited:
                    must.append(fpath)
                    continue
                for i, item in enumerate(v):
                    ipath = f"{fpath}[{i}]"
                    must.append(ipath if ipath in edited else f"{ipath}={_query_text(item)}")
                never.append(f"{fpath}[{len(v)}]")
            elif fpath in edited:
                must.append(fpath)
            elif f.json in DIGESTED:
                digest = hashlib.md5(str(v).encode("utf-8")).hexdigest()
                must.append(f'{fpath}:md5(value) eq "{digest}"')
            else:
                must.append(f"{fpath}={_query_text(v)}")

    # The steps ----------------------------------------------------------

    def _section(self, path, template, edit, mark):
        """The section of one edited field, found through the model by the
        record's kinds; the task may name it in its own words."""
        record = self.model.records["Event"]
        value = template
        names = path.split(".")[1:]
        for i, name in enumerate(names):
            m = SEGMENT.match(name)
            if not m:
                raise SchemaError(mark, f"{path!r} is no path of the event")
            json_name, index = m.group(1), m.group(2)
            _, slots = self._slots(record, value, mark)
            slot = next((s for s in slots if s.field.json == json_name), None)
            if slot is None:
                raise SchemaError(mark, f"{path!r}: {record.name} of this kind has no field {json_name!r}")
            f = slot.field
            last = i == len(names) - 1
            if last and index is None:
                section = self.g._control(record, slot, path)
                break
            if last and f.shape in ("list", "required list"):
                entry = ["records", record.name, "fields", f.json]
                label = self.g.texts.text(entry + ["item"], f.mark, f"the item label of {record.name}.{f.name}")
                section = self.g._plain_item(entry, f, path, label, f.mark)
                section["description"] = self.g.texts.text(entry + ["item_description"], f.mark,
                                                           f"the item description of {record.name}.{f.name}")
                break
            value = value.get(json_name, {}) if isinstance(value, dict) else {}
            if index is not None:
                value = value[int(index)] if isinstance(value, list) and int(index) < len(value) else {}
            record = self.model.records[f.type]
        # The task's own words for the field.
        if isinstance(edit, Map):
            for key in ("label", "description", "placeholder", "format", "file", "accept"):
                if key in edit:
                    section[key] = str(edit[key])
            if "file" in edit:
                section["kind"] = "path"
        section["anchor_only"] = False
        section["omitted"] = False
        section["plain"] = True  # no anchor: nothing is placed inside a task
        return section

    def _edits(self, part, prefix):
        out = []
        for edit in part.get("edits", Seq()):
            name = edit["field"] if isinstance(edit, Map) else edit
            out.append((f"{prefix}.{name}", edit, edit.mark))
        return out

    # Documents ----------------------------------------------------------

    def _part(self, section, name, mark):
        parts = self.tasks.get(section, Map())
        if name not in parts:
            raise SchemaError(mark, f"{self.path} has no {section[:-1]} {name!r}")
        self.used.add((section, name))
        return parts[name]

    def run(self):
        rows = self.tasks.get("tasks")
        if not isinstance(rows, Seq):
            raise SchemaError(self.tasks.mark, f"{self.path} has no list of tasks")
        event = self.model.records["Event"]
        seen = set()
        for row in rows:
            ident = "legacy-" + str(row["id"])
            if ident in seen:
                raise SchemaError(row.mark, f"repeated task {row['id']!r}")
            seen.add(ident)
            action = self._part("actions", row["action"], row.mark)
            trigger = self._part("triggers", row["trigger"], row.mark)
            title = str(row.get("title") or f"{action['title']} {trigger['title']}")
            description = str(row.get("description") or f"{action['description']} {trigger['description']}")

            raw_trigger = trigger["record"]
            triggers = [] if raw_trigger == "null" else [self._typed(self.model.records["Trigger"], raw_trigger)]
            if "trigger" in action:
                if not triggers:
                    raise SchemaError(row.mark, f"action {row['action']!r} adds to a trigger that "
                                                f"{row['trigger']!r} does not have")
                extra = self._typed(self.model.records["Trigger"],
                                    _merged(raw_trigger, action["trigger"]))
                triggers = [extra]
            actions = [] if action["record"] == "null" else [self._typed(self.model.records["Action"],
                                                                         action["record"])]
            template = {"name": title, "notes": ""}
            if "behaviours" in trigger:
                template["behaviours"] = [self._scalar("Behaviour", b, b.mark) for b in trigger["behaviours"]]
            template["triggers"] = triggers
            template["actions"] = actions
            template["accessRights"] = None

            edits = self._edits(action, "event.actions[0]") + self._edits(trigger, "event.triggers[0]")
            edited = {path for path, _, _ in edits}
            must, never = [], []
            self._criteria(event, {k: v for k, v in template.items() if k not in ("name", "notes")}, "event",
                           edited | {"event.name", "event.notes"}, must, never)
            never.append("event.criteria.conditions[0]")
            should = ["event.name", "event.notes"] + [path for path, _, _ in edits]
            header = {"id": ident, "match": {"must": must, "should": should, "never": never}, "claim": ["event"],
                      "title": title, "description": description, "group": str(row["group"]),
                      "template": template}
            if "deprecated" in row:
                d = self._part("deprecated", row["deprecated"], row.mark)
                header["deprecated"] = {"since": str(d["since"]), "reason": str(d["reason"]), "url": str(d["url"])}

            steps = []
            for part, prefix in ((action, "event.actions[0]"), (trigger, "event.triggers[0]")):
                part_edits = self._edits(part, prefix)
                if part_edits:
                    steps.append({"title": str(part["step"]),
                                  "sections": [self._section(p, template, e, m) for p, e, m in part_edits]})
            steps.append({"title": "Why", "sections": [
                self._section("event.name", template, None, row.mark),
                self._section("event.notes", template, None, row.mark)]})
            body = self.g.env.get_template("task.block.j2").render(
                ident=ident, title=title, description=description, steps=steps)
            self.g._write("assistant", ident, header, body)
        for section in ("actions", "triggers", "deprecated"):
            for name in self.tasks.get(section, Map()):
                if (section, name) not in self.used:
                    raise SchemaError(self.tasks[section].where(name),
                                      f"{section[:-1]} {name!r} is part of no task")


def _merged(base, extra):
    """base with extra's keys added (the texts as written)."""
    out = Map()
    out.mark = base.mark
    for key, value in base.items():
        out[key] = value
        out.marks[key] = base.where(key)
    for key, value in extra.items():
        out[key] = value
        out.marks[key] = extra.where(key)
    return out
