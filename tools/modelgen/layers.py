"""The generator's layers: which files each writes, from which template.

A layer is a function (model, package) -> list of Output. Add a layer by
writing its templates under templates/ and appending its function to LAYERS;
the build picks the new files up through `modelgen.py --list`.
"""


import fnmatch
import pathlib

import cpp
import schema


class Output:
    def __init__(self, path, template, **context):
        self.path = path  # relative to the generated tree
        self.template = template
        self.context = context
        self.unit = None  # the source that compiles it, when not itself (units)


def folder(package):
    return package.replace("::", "/")


def enumerations(model, package):
    enums = [model.enumerations[name] for name in sorted(model.enumerations)]
    if not enums:
        return []
    d = folder(package)
    return [
        Output(f"{d}/enumerations.h", "enumerations.h.j2", enums=enums),
        Output(f"{d}/enumerations.cpp", "enumerations.cpp.j2", enums=enums),
    ]


def scalars(model, package):
    items = [model.scalars[name] for name in sorted(model.scalars)]
    if not items:
        return []
    d = folder(package)
    return [
        Output(f"{d}/scalars.h", "scalars.h.j2", scalars=items),
        Output(f"{d}/scalars.cpp", "scalars.cpp.j2", scalars=items),
    ]


# Kinds of a union from which its wire record gets a source of its own.
MANY_KINDS = 20


def by_source(records, kinds):
    """Records grouped into generated sources: one per schema file, each one
    compile job; a union with many kinds (their views and getters) is a job
    of its own. Gives (stem, records) in stem order."""
    groups = {}
    for r in records:
        stem = pathlib.Path(r.mark.path).stem
        if len(kinds(r)) >= MANY_KINDS:
            stem = r.name.lower()
        groups.setdefault(stem, []).append(r)
    return sorted(groups.items())


def records(model, package):
    """Record interfaces, the default hooks and the wire records."""
    c = cpp.Cpp(model, package)
    d = folder(package)
    mine = list(model.records.values())
    interfaces = [r for r in mine if "interface" in r.layers]
    if not interfaces:
        return []
    wires = [r for r in mine if "wire" in r.layers]
    declared = sorted({r.interface for r in model.records.values() if "interface" in r.layers})
    hooks = list(model.hooks.values())
    common = dict(cpp=c, folder=d, tag=lambda f: schema.tag(model, f))
    out = [
        Output(f"{d}/interfaces.h", "interfaces.h.j2", records=interfaces, declared=declared,
               interface_decls=c.interface_decls, kind_decls=c.kind_decls, **common),
        Output(f"{d}/interfaces.cpp", "interfaces.cpp.j2", records=interfaces,
               getter_tag=lambda f: getter_tag(model, f), **common),
        Output(f"{d}/hooks.h", "hooks.h.j2", hooks=hooks, **common),
        Output(f"{d}/hooks.cpp", "hooks.cpp.j2", hooks=hooks, **common),
    ]
    if wires:
        out += concrete_records(c, wires, f"{d}/wire", package, inmemory=False, **common)
    return out


def concrete_records(c, records, stem, namespace, **context):
    """A header of concrete records (wire or in-memory) and their sources
    (by_source)."""
    context.update(wire_decls=c.wire_decls, namespace=namespace)
    names = [("struct", c.record_name(r)) for r in records]
    names += [("class", c.view_name(r, k)) for r in records for k in c.view_kinds(r)]
    what = "The in-memory records and their kind views" if context["inmemory"] else \
        "The wire records and their kind views"
    out = [Output(f"{stem}_fwd.h", "forward.h.j2", what=what, full=f"{stem}.h", names=names, namespace=namespace),
           Output(f"{stem}.h", "wire.h.j2", records=records, forward=f"{stem}_fwd.h", **context)]
    for name, group in by_source(records, c.view_kinds):
        out.append(Output(f"{stem}_{name}.cpp", "wire.cpp.j2", records=group, header=f"{stem}.h",
                          expanded_kinds=c.expanded_kinds, **context))
    return out


def inmemory(model, package):
    """The in-memory records (namespace inmemory): the wire records'
    templates with in-memory names, nested records and holders, and Set.
    Compiled into the inmemory package, not the model's own."""
    c = cpp.InMemoryCpp(model, package)
    d = folder(package)
    mine = [r for r in model.records.values() if "inmemory" in r.layers]
    if not mine:
        return []
    common = dict(cpp=c, folder=d, tag=lambda f: schema.tag(model, f))
    return concrete_records(c, mine, f"{d}/inmemory/records", package + "::inmemory", inmemory=True, **common)


def getter_tag(model, f):
    """The tag of a field read through its getter: every member is left out
    when the getter gives nothing."""
    import copy
    g = copy.copy(f)
    g.shape = "value"
    return schema.tag(model, g)


# The in-memory records: their namespace and folder inside the model's
# package, and how a field's member is named.
INMEMORY = "inmemory"


def inmemory_member(field):
    return "Private" + field.name


class FlatStep:
    """One field as a record's Flatten_ writes it: its key, its member, its
    weight (its position among all the record's fields), its state while
    unset, and how it is written (`how`):

      kind      the union's kind field: "weight" then "value" (the kind's text)
      required  always "exists"
      value     a value (or a value of several types): by presence alone
      values    a list of plain values: "length" and an empty node per item
      record    a nested record: walked through Within when set
      records   a list of records: "length", each present item walked
      plain records  a list of records that is always written (presence:
                always): "length" also when it has no list (0)
      plain values   a required list of plain values: by presence (never
                set, or set), "length" also when never set (0), an empty
                node per item
    """

    def __init__(self, record, field, unset):
        self.key = field.json
        self.member = inmemory_member(field)
        self.weight = record.fields.index(field)
        self.state = {"omitted": "Omitted", "omitted with default": "OmittedWithDefault", None: None}[unset]
        if record.union and field.name == record.union["by"]:
            self.how = "kind"
        elif field.shape == "records" and field.presence == "always":
            self.how = "plain records"
        elif field.shape == "required list":
            self.how = "plain values"
        elif field.shape == "required":
            self.how = "required"
        else:
            self.how = {"value": "value", "several": "value", "list": "values", "record": "record",
                        "records": "records"}[field.shape]


def flat_steps(record):
    """(the fields every kind writes, [(kind, its own fields)]): the walk of
    one record. Fields left out of flattening (and those forms leave out)
    keep their weight but are never written."""
    written = schema.flattened_field

    common = [f for f in record.fields if written(f) and (not record.union or f.name in record.common)]
    plain = [FlatStep(record, f, f.unset) for f in common]
    kinds = []
    if record.union:
        for k in record.kinds:
            steps = []
            for kf in k.fields:
                f = record.field(kf.field)
                if f.name in record.common or not written(f):
                    continue
                steps.append(FlatStep(record, f, kf.unset if kf.unset is not None else f.unset))
            if steps:
                kinds.append((k, steps))
    return plain, kinds


def flatten(model, package):
    """Every in-memory record's Flatten_: what the editor's tree says of it."""
    flat = [r for r in model.records.values() if "flatten" in r.layers]
    if not flat:
        return []
    d = folder(package) + "/" + INMEMORY
    by_file = {}
    for r in flat:
        by_file.setdefault(pathlib.Path(r.mark.path).stem, []).append(r)
    return [Output(f"{d}/flatten_{stem}.cpp", "flatten.cpp.j2", records=group,
                   steps=flat_steps,
                   inmemory=f"{package}::{INMEMORY}", cpp_ns="::" + package,
                   header=f"{folder(package)}/{INMEMORY}/records.h")
            for stem, group in sorted(by_file.items())]


class Check:
    """One field as a validator reads it: the getter, the report path, what
    is checked and the hook. `what` is value, record or list."""

    def __init__(self, what, field, path, limits, value_type):
        self.what = what
        self.getter = field.name
        self.ctx = field.shape in ("list", "required list", "record", "records")
        self.path = path
        self.limits = limits
        self.hook = limits.get("validator")
        self.checks = []  # (operation, arguments) of a plain value, in order
        self.value_type = value_type  # the C++ type of a list's element
        self.validator = None  # a nested record's or a list element's validator
        self.required = bool(limits.get("required"))
        self.missing = limits.get("missing", path)
        self.items = limits.get("items", (-1, -1))
        self.unique = bool(limits.get("unique"))


def _checks(model, c, field, limits, read=None, always=False):
    """The check of one field, or None when the validator does not read it."""
    if not limits and not always:
        return None
    limits = limits or {}
    path = field.json
    t = read or field.type
    if field.shape == "record":
        ck = Check("record", field, path, limits, None)
        ck.validator = "Validate" + model.records[t].interface
        return ck
    if field.shape in ("list", "required list", "records"):
        ck = Check("list", field, path, limits, c.value(t))
        if field.shape == "records":
            ck.validator = "Validate" + model.records[t].interface
        return ck
    ck = Check("value", field, path, limits, None)
    base = model.scalars[t].repr if t in model.scalars else t
    if t in model.enumerations:
        ck.checks.append(("Zero", "{v}.code"))
    elif base == "int64":
        v = "{v}.value" if t in model.scalars else "{v}"
        for key, op in (("min", "Minimum"), ("max", "Maximum")):
            if key in limits:
                ck.checks.append((op, f"{v}, int64_t{{{limits[key]}}}"))
    elif base == "double":
        if "min" in limits or "max" in limits:
            lo = limits.get("min", "-HUGE_VAL")
            hi = limits.get("max", "HUGE_VAL")
            ck.checks.append(("Real", f"{{v}}.value, {lo}, {hi}" if t in model.scalars else f"{{v}}, {lo}, {hi}"))
    elif base == "string":
        if "bytes" in limits:
            lo, hi = limits["bytes"]
            v = "{v}.value" if t in model.scalars else "{v}"
            ck.checks.append(("Length", f"{v}, {lo}, {hi}"))
    return ck


class Validator:
    """One generated validator: a record's, a union's (its common fields and
    the dispatch on its kinds) or a kind's (the kind's own fields)."""

    def __init__(self, name, interface, checks, mark, dispatch=None):
        self.name = name
        self.mark = mark  # the schema line of the record or kind
        self.interface = interface
        self.checks = checks
        self.dispatch = dispatch  # (getter, view operation, path, [(code, kind, validator or None)])


def _validators_of(model, c, r):
    out = []
    by = r.union["by"] if r.union else None
    checks = []
    for f in c.union_fields(r):
        ck = _checks(model, c, f, f.limits, always=(f.name == by))
        if ck:
            checks.append(ck)
    dispatch = None
    if r.union:
        cases = []
        for k in r.kinds:
            kind = k.value.kind
            cases.append((c.case_label(r, k.value), kind, "Validate" + kind if kind else None))
        dispatch = (by, c.dispatch(r), r.field(by).json, cases)
    out.append(Validator("Validate" + r.interface, r.interface, checks, r.mark, dispatch))
    for k in c.view_kinds(r):
        kchecks = []
        for kf in k.fields:
            f = r.field(kf.field)
            if f.name in r.common:
                continue
            ck = _checks(model, c, f, kf.limits if kf.limits is not None else f.limits, read=kf.read)
            if ck:
                kchecks.append(ck)
        out.append(Validator("Validate" + k.value.kind, k.value.kind, kchecks, k.mark))
    return out


def validators(model, package):
    """The validators of every record, union and kind, and the dynamic
    validator hooks they consult."""
    c = cpp.Cpp(model, package)
    d = folder(package)
    mine = [r for r in model.records.values() if "validator" in r.layers]
    if not mine:
        return []
    hooks = [(name, _hook_type(model, c, body)) for name, body in model.validators.items()]
    by_record = {r.name: _validators_of(model, c, r) for r in mine}
    common = dict(cpp=c, folder=d, hooks=hooks)
    out = [Output(f"{d}/validators.h", "validators.h.j2",
                  validators=[v for r in mine for v in by_record[r.name]], **common)]
    for stem, group in by_source(mine, c.view_kinds):
        out.append(Output(f"{d}/validators_{stem}.cpp", "validators.cpp.j2",
                          validators=[v for r in group for v in by_record[r.name]], **common))
    out.append(Output(f"{d}/validator_hooks.cpp", "validator_hooks.cpp.j2", **common))
    return out


def _hook_type(model, c, body):
    t = str(body["value"])
    if t in model.records:
        return f"std::shared_ptr<{c.value(t)}>"
    return c.value(t)


def views(model, package):
    """The scoped views of the records and of the unions' kinds."""
    import views as viewsmod
    v = viewsmod.Views(model, package)
    records = v.records()
    if not records:
        return []
    d = folder(package)
    common = dict(v=v, ns=v.ns, folder=d)
    names = [("class", name) for r in records
             for name in [v.view(r)] + [k.value.scoped for k in v.kinds(r)]]
    out = [Output(f"{d}/views_fwd.h", "forward.h.j2", what="The scoped views", full=f"{d}/views.h", names=names,
                  namespace=package),
           Output(f"{d}/views.h", "views.h.j2", records=records, forward=f"{d}/views_fwd.h", **common)]
    for stem, group in by_source(records, v.kinds):
        # A union with many kinds writes its kind views in two halves: the
        # code of its views is the bulk of a compile job.
        if len(group) == 1 and len(v.kinds(group[0])) >= MANY_KINDS:
            r = group[0]
            kinds = v.kinds(r)
            half = (len(kinds) + 1) // 2
            out.append(Output(f"{d}/views_{stem}.cpp", "views.cpp.j2",
                              pieces=[ViewPiece(r, True, kinds[:half])], **common))
            out.append(Output(f"{d}/views_{stem}_kinds.cpp", "views.cpp.j2",
                              pieces=[ViewPiece(r, False, kinds[half:])], **common))
            continue
        pieces = [ViewPiece(r, True, v.kinds(r)) for r in group]
        out.append(Output(f"{d}/views_{stem}.cpp", "views.cpp.j2", pieces=pieces, **common))
    return out


class ViewPiece:
    """What one views source writes of a record: its view and, for a union,
    its kind base (whole), and the kind views of kinds."""

    def __init__(self, record, whole, kinds):
        self.record = record
        self.whole = whole
        self.kinds = kinds


def api(model, package):
    """The area's API frame: the API record, its sentry wrappers, scopes and
    views (api.h, api.cpp) and its route table and handlers (web.h,
    web.cpp). An area with a package of its own ("api") is written to that
    sub-folder (a library of its own); its records stay in the model's."""
    import apis
    if model.api is None:
        return []
    d = folder(package)
    out = f"{d}/{model.api.package}" if model.api.package else d
    common = dict(area=model.api, s=apis.Spell(model, package), folder=d, out=out)
    written = [
        Output(f"{out}/api.h", "api.h.j2", **common),
        Output(f"{out}/api.cpp", "api.cpp.j2", **common),
    ]
    if model.api.web:
        # A large table's source is split: the records' reflection apart,
        # the handlers in split_web sources of consecutive routes (the
        # first with the table), each its own compile job.
        handlers = [(a, op) for a in model.api.apis for op in a.operations]
        # The route table's rows, and the most options of one (web.cpp.j2's
        # routeRow).
        common["routes"] = handlers
        common["row_sizes"] = max([len(op.options) for _, op in handlers] + [1])
        n = model.api.split_web
        written.append(Output(f"{out}/web.h", "web.h.j2", **common))
        if n:
            size = -(-len(handlers) // n)
            chunks = [handlers[i:i + size] for i in range(0, len(handlers), size)]
            written.append(Output(f"{out}/web.cpp", "web.cpp.j2", records=False, table=True, handlers=chunks[0],
                                  **common))
            written += [Output(f"{out}/web_{i + 1}.cpp", "web.cpp.j2", records=False, table=False, handlers=chunk,
                               **common) for i, chunk in enumerate(chunks) if i]
            written.append(Output(f"{out}/web_records.cpp", "web.cpp.j2", records=True, table=False, handlers=[],
                                  **common))
        else:
            written.append(Output(f"{out}/web.cpp", "web.cpp.j2", records=True, table=True, handlers=handlers,
                                  **common))
    return written


def codex(model, package):
    """NewCodex: the model's codex of labels, abstracts and discussions
    (codex.py), for a model with a codex section."""
    import codex as codexmod
    if model.codex is None:
        return []
    d = folder(package)
    entries = codexmod.entries(model)
    return [Output(f"{d}/annotation.h", "annotation.h.j2", entries=entries),
            Output(f"{d}/annotation.cpp", "annotation.cpp.j2", entries=entries, folder=d)]


LAYERS = [enumerations, scalars, records, inmemory, flatten, validators, views, api, codex]

# Sources of one folder that compile together, as units that include them
# (unit.cpp.j2): (file name pattern, unit, most sources per unit). Each
# compile of a source loaded the precompiled header and instantiated the
# templates its neighbours instantiate again (the records' reflection, the
# views' helpers): at -O1, one at a time on one core, the schedule model's
# eight validators sources took 15.2 s of processor time one by one and
# 9.8 s as one, its eleven views sources 84.5 s and 61.8 s; at -Og its wire
# records 24.6 s as two units of four and 20.9 s as one, its in-memory
# records 30.3 s and 25.9 s. At most four views sources in a unit (two
# units of six and five took as long as three of four, and 1.3 GB of
# memory), so that the views still compile side by side. All the models'
# generated sources, with the route tables and function references of the
# same change: 376 s in 95 objects, 262 s in 32 (at -Og 240 s).
SUPPORT_MOST = 8
UNITS = [
    ("enumerations.cpp", "support", SUPPORT_MOST),
    ("scalars.cpp", "support", SUPPORT_MOST),
    ("interfaces.cpp", "support", SUPPORT_MOST),
    ("hooks.cpp", "support", SUPPORT_MOST),
    ("validator_hooks.cpp", "support", SUPPORT_MOST),
    ("annotation.cpp", "support", SUPPORT_MOST),
    ("validators_*.cpp", "validators", 8),
    ("flatten_*.cpp", "flatten", 8),
    ("wire_*.cpp", "wire", 8),
    ("records_*.cpp", "records", 8),
    ("views_*.cpp", "views", 4),
]


def units(out):
    """The units of out's sources (UNITS), appended to out; a source that a
    unit compiles names it (Output.unit). A layer with one source in a
    folder (a small model's) joins the folder's support unit; a unit of one
    source is none: it compiles by itself."""
    groups = {}
    for o in out:
        d, name = o.path.rsplit("/", 1)
        for pattern, unit, most in UNITS:
            if fnmatch.fnmatchcase(name, pattern):
                groups.setdefault((d, unit, most), []).append(o)
                break
    support = {key[0]: key for key in groups if key[1] == "support"}
    for key in sorted(groups, key=lambda k: k[:2]):
        d, unit, most = key
        if unit != "support" and len(groups[key]) == 1:
            pool = support.setdefault(d, (d, "support", SUPPORT_MOST))
            groups.setdefault(pool, []).extend(groups.pop(key))
    made = []
    for (d, unit, most), members in sorted(groups.items(), key=lambda g: g[0][:2]):
        if len(members) < 2:
            continue
        members.sort(key=lambda o: o.path)
        count = -(-len(members) // most)
        # Batches of even size, the first sources to the first batches.
        for i in range(count):
            batch = members[len(members) * i // count:len(members) * (i + 1) // count]
            path = f"{d}/{unit}_unit.cpp" if count == 1 else f"{d}/{unit}_unit_{i + 1}.cpp"
            for o in batch:
                o.unit = path
            made.append(Output(path, "unit.cpp.j2", parts=[o.path for o in batch]))
    return out + made


def outputs(model, package):
    out = []
    for layer in LAYERS:
        out.extend(layer(model, package))
    return units(out)
