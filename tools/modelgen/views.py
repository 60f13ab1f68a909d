"""The scoped views' spellings, handed to the views templates.

Every record with a `view:` section gets a record view ("Scoped" + record)
and each kind of a union with a kind interface a kind view (the kind's
`scoped` name). A view's getters follow the record interface: plain getters
pass through, nested records become views, lists scoped collections; the
parts (lists and nested records) are what DistilLink reaches, with the
parameter names of schema.part_parameters.
"""

import cpp as cppmod
import schema


class Accessor:
    """One getter of a view."""

    def __init__(self, model, c, op, part):
        f = op.field
        # A getter that cannot share its record's name in C++ ends with "_"
        # (Items_ of Items); the view's accessor can, and drops it.
        self.name = op.name.rstrip("_")
        self.getter = op.name
        self.op = op
        self.ctx = op.ctx
        self.kind = "plain"
        self.got = op.got
        if f.shape == "record":
            item = model.records[f.type]
            self.kind = "nested"
            self.view = view_name(item)
            self.got = f"std::shared_ptr<{c.ns}::{self.view}>"
        elif f.shape in ("list", "required list", "records"):
            self.kind = "list"
            self.got = "::common::specification::runtime::ScopedIteratorPtr"
            if f.shape == "records":
                item = model.records[f.type]
                self.item_view = view_name(item)
                self.item_interface = item.interface
            else:
                self.item_view = None
        self.part = part
        if part is not None:
            self.link = part.name or f.json.lower()
            self.select = part.select
            self.linked = part.linked if part.linked is not None else f.shape in ("record", "records")
            annotation = part.annotation or self.link
            self.annotation = None if annotation == "-" else annotation


class Part:
    """A part of a view as DistilLink tests it."""

    def __init__(self, accessor, parameters):
        self.accessor = accessor
        self.select = accessor.select
        self.link = accessor.link
        self.parameters = parameters


def view_name(record):
    return "Scoped" + record.name


class Views:
    def __init__(self, model, package):
        self.model = model
        self.c = cppmod.Cpp(model, package)
        self.ns = self.c.ns
        # The scope a view holds: the schedule API's (view.h's default), or
        # this model's own API scope.
        self.scope_arg = "" if package == "specification" else f", ::{package}::apiScope"
        self.own_api = package != "specification" and model.api is not None
        # Whether the link walk links a list of texts it steps into (the
        # view's origin, its own prefix): a model with its own API does, so
        # that the list reads its own "__range"; the schedule model's lists
        # of texts stay unlinked.
        self.link_texts = self.own_api

    def scope_steps(self):
        """Whether the views of a model with its own API scope hand out
        nested records or lists, whose steps name that scope: the model's
        hand-written view_support.h gives them."""
        return self.own_api and any(a.kind != "plain" for r in self.records() for a in self.accessors(r))

    def records(self):
        return [r for r in self.model.records.values() if r.view is not None and "view" in r.layers]

    def view(self, r):
        return view_name(r)

    def kinds(self, r):
        """The kinds with a kind view."""
        if not r.union:
            return []
        return [k for k in self.c.view_kinds(r) if k.value.scoped]

    def kind_constants(self, r, k):
        # The schema's check saw that every kind has one.
        return r.view.kinds[k.text]

    def _accessors(self, r, ops, parts):
        by_field = {p.field: p for p in parts}
        out = []
        for op in ops:
            f = op.field
            # The schema's check saw that every list and nested record is a
            # part, of a record with a view.
            part = by_field.get(f.name)
            out.append(Accessor(self.model, self.c, op, part))
        return sorted(out, key=lambda a: a.name.encode())

    def accessors(self, r):
        return self._accessors(r, self.c.ops(r), r.view.parts)

    def kind_accessors(self, r, k):
        return self._accessors(r, self.c.kind_ops(r, k), self.kind_constants(r, k)["parts"])

    def _parts(self, r, accessors):
        parts = []
        for a in accessors:
            if a.part is None:
                continue
            parts.append(Part(a, schema.part_parameters(self.model, r, a.part)))
        # Tested in the order of their link names.
        return sorted(parts, key=lambda p: p.link.encode())

    def parts(self, r):
        return self._parts(r, self.accessors(r))

    def kind_parts(self, r, k):
        return self._parts(r, self.kind_accessors(r, k))

    def text(self, text):
        """The text name split at the identifier: (before, after, keyed)."""
        if "{id}" in text:
            before, after = text.split("{id}", 1)
            return before, after, True
        return text, "", False

    def dispatch(self, r):
        return self.c.dispatch(r)

    def by_field(self, r):
        return self.c.by_field(r)
