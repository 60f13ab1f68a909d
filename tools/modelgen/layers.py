"""The generator's layers: which files each writes, from which template.

A layer is a function (model, package) -> list of Output. Add a layer by
writing its templates under templates/ and appending its function to LAYERS;
the build picks the new files up through `modelgen.py --list`.
"""


import pathlib

import cpp
import schema


class Output:
    def __init__(self, path, template, **context):
        self.path = path  # relative to the generated tree
        self.template = template
        self.context = context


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


# Records whose layers another layer writes: the fields that hold them are
# left out of the records below, the interfaces and hooks that name them only
# declare them.
DEFERRED = ()

# Kinds of a union from which its wire record gets a source of its own.
MANY_KINDS = 20


def records(model, package):
    """Record interfaces, the default hooks and the wire records."""
    c = cpp.Cpp(model, package, DEFERRED)
    d = folder(package)
    mine = [r for r in model.records.values() if r.name not in DEFERRED]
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
    """A header of concrete records (wire or in-memory) and one source per
    schema file: each is one compile job. A union with many kinds (their
    views and getters) is a job of its own."""
    context.update(wire_decls=c.wire_decls, namespace=namespace)
    out = [Output(f"{stem}.h", "wire.h.j2", records=records, **context)]
    by_file = {}
    for r in records:
        name = pathlib.Path(r.mark.path).stem
        if len(c.view_kinds(r)) >= MANY_KINDS:
            name = r.name.lower()
        by_file.setdefault(name, []).append(r)
    for name, group in sorted(by_file.items()):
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


LAYERS = [enumerations, scalars, records, inmemory]


def outputs(model, package):
    out = []
    for layer in LAYERS:
        out.extend(layer(model, package))
    return out
