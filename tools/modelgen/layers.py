"""The generator's layers: which files each writes, from which template.

A layer is a function (model, package) -> list of Output. Add a layer by
writing its templates under templates/ and appending its function to LAYERS;
the build picks the new files up through `modelgen.py --list`.
"""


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


LAYERS = [enumerations, scalars]


def outputs(model, package):
    out = []
    for layer in LAYERS:
        out.extend(layer(model, package))
    return out
