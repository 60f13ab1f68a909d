"""The schema language: reading a model folder's *.yaml into one checked model.

A schema file holds any of the sections below; names are unique across all
files of a model. The reference is tools/modelgen/README.md.

  enumerations:  closed sets of texts, coded from 1
  scalars:       named numbers, flags and texts
  hooks:         process-wide default hooks (context -> value, error)
  validators:    dynamic validator hooks named by field limits
  externals:     hand-written types that fields may name
  records:       records with their layers, fields, unions and views

Every fault is raised as SchemaError with the file and line it concerns.
"""

import pathlib
import re

from marked import Map, Mark, SchemaError, Seq, Text, load
from reading import (ANNOTATION_KEYS, BUILTINS, IDENT, _fail, _flag, _ident, _int, _keys, _mapping,  # noqa: F401
                     _sequence, _text, annotation_name, annotations)

SCALAR_FORMS = {  # representation -> the one text form it has
    "int64": "decimal",
    "double": "shortest",
    "bool": "bool",
    "string": "verbatim",
}

LAYERS = ("interface", "wire", "view", "inmemory", "flatten", "validator")
# A flattened field's state while it holds no value.
UNSET_STATES = ("omitted", "omitted with default")
SHAPES = ("value", "required", "list", "required list", "record", "records", "several")
HOOK_SHAPES = ("value", "record", "collection")

def constant_name(text):
    """The C++ constant of an enumeration text: "await cron" -> kAwaitCron."""
    words = re.findall(r"[A-Za-z0-9]+", text)
    return "k" + "".join(w[0].upper() + w[1:] for w in words)


def kind_names(union, kind):
    """The names a union's kind gives: its wire kind view, its scoped kind
    view and the scoped union view's down-cast to it (None when the kind's
    name does not begin with the union's: ActionAwaitCron -> TypeAwaitCron)."""
    return {
        "wire": f"private{union}Conditional{kind}",
        "scoped": f"Scoped{kind}",
        "cast": f"Type{kind[len(union):]}" if kind.startswith(union) and kind != union else None,
    }


class EnumValue:
    def __init__(self, code, text, const, mark):
        self.code = code
        self.text = text
        self.const = const
        self.mark = mark
        # Kind-selecting enumerations: the kind interface, the wire kind view,
        # the scoped kind view and the down-cast of the scoped union view. The
        # kind's name gives the others (kind_names); a value overrides only
        # the one that does not follow the rule.
        self.kind = None
        self.overrides = {}  # the names given, each with its mark
        self.wire = None
        self.scoped = None
        self.cast = None


class Enumeration:
    def __init__(self, name, mark):
        self.name = name
        self.mark = mark
        self.doc = ""
        self.selects = None  # the union record whose kind it names
        self.values = []
        self.texts = {}  # codex texts written out (annotations)
        # Only the text of a value (String): nothing decodes it, so no field
        # holds it and it has no codec operations.
        self.string_only = False

    @property
    def count(self):
        """N: the highest code; codes 1..N without a value have no text."""
        return max((v.code for v in self.values), default=0)

    def by_code(self):
        table = [None] * self.count
        for v in self.values:
            table[v.code - 1] = v
        return table

    def by_text(self, text):
        for v in self.values:
            if v.text == text:
                return v
        return None


class Scalar:
    def __init__(self, name, mark):
        self.name = name
        self.mark = mark
        self.doc = ""
        self.repr = None
        self.text = None
        self.log = False


class Hook:
    def __init__(self, name, mark):
        self.name = name
        self.mark = mark
        self.value = None
        self.shape = "value"
        self.supplies = ""


class External:
    def __init__(self, name, mark):
        self.name = name
        self.mark = mark
        self.header = None
        self.of = []  # a value of several types: the alternatives in decoding order


class Default:
    """none | fixed text | hook | new (an empty nested record, then expanded)."""

    def __init__(self, kind, value=None, mark=None):
        self.kind = kind
        self.value = value
        self.mark = mark
        self.expand = True  # whether ExpandDefaults_ stores it
        self.read = True  # whether the getter gives it when the field is unset


class Field:
    def __init__(self, name, mark):
        self.name = name
        self.mark = mark
        self.doc = ""
        self.type = None
        self.shape = "value"
        self.json = None
        self.plist = None
        self.xml = None
        self.form = None
        self.multiple = None
        self.annotation = None
        self.default = Default("none")
        self.set = True
        self.unset = None
        self.limits = {}
        self.presence = None
        self.html = False
        self.wrapper = True
        self.flatten = True  # whether Flatten_ writes it (forms may still carry it)
        self.texts = {}  # codex texts written out (annotations)


class KindField:
    """One field as a kind lists it, with the kind's own overrides."""

    def __init__(self, field, mark):
        self.field = field
        self.mark = mark
        self.default = None
        self.unset = None
        self.limits = None
        self.read = None  # the alternative a kind reads of a value of several types


class Kind:
    def __init__(self, text, mark):
        self.text = text
        self.mark = mark
        self.value = None  # the EnumValue of the union's enumeration
        self.fields = []


class ViewPart:
    """A part of a view: a list or nested record that DistilLink reaches."""

    def __init__(self, field, mark):
        self.field = field
        self.mark = mark
        self.select = None  # the field word: the "_field" value that selects it
        self.name = None  # link name and parameter path (default: JSON name lower-cased)
        self.linked = None  # linked from the view (default: lists of records and records)
        self.annotation = None  # key asked of the scope; "-" for none (default: the name)


class View:
    def __init__(self, mark):
        self.mark = mark
        self.annotation = None
        self.text = None
        self.constants = {}
        self.parts = []
        # Scoped kind views: kind text -> {"annotation", "text"}.
        self.kinds = {}


class Record:
    def __init__(self, name, mark):
        self.name = name
        self.mark = mark
        self.doc = ""
        self.interface = name
        self.xml = None
        self.layers = []
        self.key = None
        self.extends = None
        self.fields = []
        self.union = None  # {"by": field, "enum": Enumeration, "default": EnumValue}
        self.common = []
        self.kinds = []
        self.view = None
        self.root = None  # the flattened tree's root name, written out ("ssl", "urlOptions")
        # How an interface without a record of ours encodes: "getters" gives
        # it codec hooks that read its getters.
        self.codec = None
        # The field whose stored text is the record's own text (String).
        self.string = None
        self.texts = {}  # codex texts written out (annotations)

    def field(self, name):
        for f in self.fields:
            if f.name == name:
                return f
        return None


class Model:
    def __init__(self):
        self.enumerations = {}
        self.scalars = {}
        self.hooks = {}
        self.validators = {}
        self.externals = {}
        self.records = {}
        self.files = []
        self._names = {}
        self.api = None  # the API area (apis.Area), when the model has one
        self._api_node = None
        self.codex = None  # the codex section (codex.Section), when the model has one
        self._codex_node = None

    def _claim(self, name, mark, what):
        if name in self._names:
            first_mark, first_what = self._names[name]
            _fail(mark, f"repeated name {name!r}: already a {first_what} at {first_mark}")
        self._names[name] = (mark, what)

    # Reading ---------------------------------------------------------------

    def read(self, text, path):
        doc = _mapping(load(text, path), Mark(path, 1), "a schema file")
        _keys(doc, {"enumerations", "scalars", "hooks", "validators", "externals", "records", "api", "codex"}, (),
              "a schema file")
        if "codex" in doc:
            if self._codex_node is not None:
                _fail(doc.where("codex"), f"a second codex section: the first is at {self._codex_node.mark}")
            self._codex_node = _mapping(doc["codex"], doc.where("codex"), "section 'codex'")
        if "api" in doc:
            # One area per model; it names the model's types, so it is read
            # once every file is (check).
            if self._api_node is not None:
                _fail(doc.where("api"), f"a second API section: the first is at {self._api_node.mark}")
            self._api_node = _mapping(doc["api"], doc.where("api"), "section 'api'")
        readers = {
            "enumerations": self._enumeration,
            "scalars": self._scalar,
            "hooks": self._hook,
            "validators": self._validator,
            "externals": self._external,
            "records": self._record,
        }
        for section, node in doc.items():
            if section in ("api", "codex"):
                continue
            _mapping(node, doc.where(section), f"section {section!r}")
            for name, body in node.items():
                _ident(name, "a name")
                readers[section](name, body)
        self.files.append(path)

    def _enumeration(self, name, body):
        e = Enumeration(name, name.mark)
        self._claim(name, name.mark, "enumeration")
        _mapping(body, name.mark, f"enumeration {name}")
        _keys(body, {"doc", "selects", "values", "string only", *ANNOTATION_KEYS}, ("values",), f"enumeration {name}")
        e.doc = body.get("doc", "")
        e.texts = annotations(body, f"enumeration {name}")
        if "string only" in body:
            e.string_only = _flag(body["string only"], "string only")
        if "selects" in body:
            e.selects = _ident(body["selects"], "selects")
        code = 0
        for item in _sequence(body["values"], body.mark, f"values of {name}"):
            if isinstance(item, Text):
                code += 1
                v = EnumValue(code, str(item), constant_name(item), item.mark)
            else:
                _mapping(item, item.mark, "an enumeration value")
                _keys(item, {"text", "code", "const", "kind", "wire", "scoped", "cast"}, ("text",), "an enumeration value")
                if "code" in item:
                    c = _int(item["code"], "code")
                    if c <= code:
                        _fail(item["code"].mark, f"code {c} does not follow code {code}: codes run upwards")
                    code = c
                else:
                    code += 1
                text = _text(item["text"], item.mark, "text")
                const = _ident(item["const"], "const") if "const" in item else constant_name(text)
                v = EnumValue(code, str(text), const, item.mark)
                for key in ("kind", "wire", "scoped", "cast"):
                    if key in item:
                        setattr(v, key, _ident(item[key], key))
                named = [k for k in ("kind", "wire", "scoped", "cast") if getattr(v, k)]
                if named and not e.selects:
                    _fail(item.mark, f"{name} selects no union: its values name no kind")
                if named and not v.kind:
                    _fail(item.mark, f"a value names its {named[0]} only with its kind")
                if v.kind:
                    v.overrides = {k: item[k].mark for k in ("wire", "scoped", "cast") if k in item}
                    derived = kind_names(e.selects, v.kind)
                    for key, mark in v.overrides.items():
                        if getattr(v, key) == derived[key]:
                            _fail(mark, f"{key} {getattr(v, key)} is what the kind's name gives: leave it out")
                    for key in ("scoped", "cast"):
                        if getattr(v, key) is None:
                            if derived[key] is None:
                                _fail(item.mark, f"kind {v.kind} does not begin with {e.selects}: name its {key}")
                            setattr(v, key, derived[key])
            if v.text == "":
                _fail(v.mark, "an enumeration text is never empty")
            for other in e.values:
                if other.text == v.text:
                    _fail(v.mark, f"repeated text {v.text!r} in {name} (code {other.code})")
                if other.const == v.const:
                    _fail(v.mark, f"repeated constant {v.const} in {name}: give one a 'const'")
            e.values.append(v)
        if not e.values:
            _fail(body.mark, f"enumeration {name} has no values")
        self.enumerations[name] = e

    def _scalar(self, name, body):
        s = Scalar(name, name.mark)
        self._claim(name, name.mark, "scalar")
        _mapping(body, name.mark, f"scalar {name}")
        _keys(body, {"doc", "repr", "text", "log"}, ("repr", "text"), f"scalar {name}")
        s.doc = body.get("doc", "")
        s.repr = _text(body["repr"], body.mark, "repr")
        if s.repr not in SCALAR_FORMS:
            _fail(body["repr"].mark, f"unknown representation {s.repr!r} (known: {', '.join(SCALAR_FORMS)})")
        s.text = _text(body["text"], body.mark, "text")
        if s.text != SCALAR_FORMS[s.repr]:
            _fail(body["text"].mark, f"a scalar over {s.repr} has the text form {SCALAR_FORMS[s.repr]!r}")
        if "log" in body:
            s.log = _flag(body["log"], "log")
            if s.log and s.repr != "string":
                _fail(body["log"].mark, "only texts log as themselves")
        self.scalars[name] = s

    def _hook(self, name, body):
        h = Hook(name, name.mark)
        self._claim(name, name.mark, "hook")
        _mapping(body, name.mark, f"hook {name}")
        _keys(body, {"value", "shape", "supplies"}, ("value",), f"hook {name}")
        h.value = _text(body["value"], body.mark, "value")
        if "shape" in body:
            h.shape = _text(body["shape"], body.mark, "shape")
            if h.shape not in HOOK_SHAPES:
                _fail(body["shape"].mark, f"unknown hook shape {h.shape!r} (known: {', '.join(HOOK_SHAPES)})")
        h.supplies = body.get("supplies", "")
        self.hooks[name] = h

    def _validator(self, name, body):
        self._claim(name, name.mark, "validator hook")
        _mapping(body, name.mark, f"validator {name}")
        _keys(body, {"doc", "value"}, (), f"validator {name}")
        self.validators[name] = body

    def _external(self, name, body):
        x = External(name, name.mark)
        self._claim(name, name.mark, "external type")
        _mapping(body, name.mark, f"external {name}")
        _keys(body, {"header", "of", "doc"}, ("header",), f"external {name}")
        x.header = _text(body["header"], body.mark, "header")
        if "of" in body:
            x.of = [_ident(t, "alternative") for t in _sequence(body["of"], body.mark, "of")]
        self.externals[name] = x

    def _default(self, node):
        if isinstance(node, Text):
            return Default("fixed", str(node), node.mark)
        if isinstance(node, Seq):  # a list's default: its items
            return Default("fixed", [str(_text(t, node.mark, "a default item")) for t in node], node.mark)
        _mapping(node, node.mark, "a default")
        _keys(node, {"hook", "new", "value", "expand", "read"}, (), "a default")
        if sum(k in node for k in ("hook", "new", "value")) != 1:
            _fail(node.mark, "a default is one of a value, a hook or new")
        if "value" in node:
            d = Default("fixed", str(_text(node["value"], node.mark, "value")), node.mark)
        elif "hook" in node:
            d = Default("hook", _ident(node["hook"], "hook"), node.mark)
        else:
            if not _flag(node["new"], "new"):
                _fail(node["new"].mark, "new: false is no default; leave the default out")
            d = Default("new", None, node.mark)
        if "expand" in node:
            d.expand = _flag(node["expand"], "expand")
        if "read" in node:
            d.read = _flag(node["read"], "read")
        return d

    def _limits(self, node):
        _mapping(node, node.mark, "limits")
        _keys(node, {"min", "max", "bytes", "items", "unique", "validator", "required", "missing"}, (), "limits")
        out = {}
        for key in ("min", "max"):
            if key in node:
                _text(node[key], node.mark, key)
                out[key] = str(node[key])
        for key in ("bytes", "items"):
            if key in node:
                pair = _sequence(node[key], node.mark, key)
                if len(pair) != 2:
                    _fail(pair.mark, f"{key} is [lowest, highest]")
                lo, hi = (_int(pair[0], key), _int(pair[1], key))
                if lo > hi and not (key == "items" and hi == -1):  # items [1, -1]: no greatest count
                    _fail(pair.mark, f"{key}: {lo} is above {hi}")
                out[key] = (lo, hi)
        for key in ("unique", "required"):
            if key in node:
                out[key] = _flag(node[key], key)
        if "validator" in node:
            out["validator"] = _ident(node["validator"], "validator")
        if "missing" in node:  # the path of a missing record's report, when not the JSON name
            out["missing"] = str(_text(node["missing"], node.mark, "missing"))
        out["mark"] = node.mark
        return out

    def _field(self, node, record):
        _mapping(node, node.mark, "a field")
        allowed = {
            "name", "doc", "type", "shape", "json", "plist", "xml", "form", "multiple", "annotation",
            "default", "set", "unset", "limits", "presence", "html", "wrapper", "flatten", *ANNOTATION_KEYS,
        }
        _keys(node, allowed, ("name", "type", "json", "plist"), f"a field of {record}")
        f = Field(_ident(node["name"], "field name"), node.mark)
        f.doc = node.get("doc", "")
        f.texts = annotations(node, f"field {node['name']} of {record}")
        f.type = _text(node["type"], node.mark, "type")
        if "shape" in node:
            f.shape = _text(node["shape"], node.mark, "shape")
            if f.shape not in SHAPES:
                _fail(node["shape"].mark, f"unknown shape {f.shape!r} (known: {', '.join(SHAPES)})")
        f.json = _text(node["json"], node.mark, "json")
        f.plist = _text(node["plist"], node.mark, "plist")
        for key in ("xml", "form", "annotation", "unset", "presence"):
            if key in node:
                setattr(f, key, str(_text(node[key], node.mark, key)))
        if f.presence not in (None, "always"):
            _fail(node["presence"].mark, "presence is 'always' or left out")
        for key in ("multiple", "set", "html", "wrapper", "flatten"):
            if key in node:
                setattr(f, key, _flag(node[key], key))
        if "default" in node:
            f.default = self._default(node["default"])
        if "limits" in node:
            f.limits = self._limits(node["limits"])
        return f

    def _parts(self, node, where):
        out = []
        for item in _sequence(node, where, "parts"):
            _mapping(item, item.mark, "a view part")
            _keys(item, {"field", "select", "name", "linked", "annotation"}, ("field", "select"), "a view part")
            p = ViewPart(_ident(item["field"], "part field"), item.mark)
            p.select = str(_text(item["select"], item.mark, "select"))
            if "name" in item:
                p.name = str(_text(item["name"], item.mark, "name"))
            if "linked" in item:
                p.linked = _flag(item["linked"], "linked")
            if "annotation" in item:
                p.annotation = str(_text(item["annotation"], item.mark, "annotation"))
            out.append(p)
        return out

    def _record(self, name, body):
        r = Record(name, name.mark)
        self._claim(name, name.mark, "record")
        _mapping(body, name.mark, f"record {name}")
        allowed = {"doc", "interface", "xml", "layers", "key", "extends", "fields", "union", "common", "kinds", "view",
                   "codec", "root", "string", *ANNOTATION_KEYS}
        _keys(body, allowed, ("layers", "fields"), f"record {name}")
        r.doc = body.get("doc", "")
        r.texts = annotations(body, f"record {name}")
        if "interface" in body:
            r.interface = _ident(body["interface"], "interface")
        if "xml" in body:
            r.xml = _text(body["xml"], body.mark, "xml")
        for layer in _sequence(body["layers"], body.mark, "layers"):
            if layer not in LAYERS:
                _fail(layer.mark, f"unknown layer {layer!r} (known: {', '.join(LAYERS)})")
            if layer in r.layers:
                _fail(layer.mark, f"repeated layer {layer!r}")
            r.layers.append(str(layer))
        if "key" in body:
            r.key = _ident(body["key"], "key")
        if "root" in body:
            r.root = _ident(body["root"], "root")
        if "string" in body:
            r.string = _ident(body["string"], "string")
        if "extends" in body:
            r.extends = _ident(body["extends"], "extends")
        if "codec" in body:
            r.codec = _text(body["codec"], body.mark, "codec")
            if r.codec != "getters":
                _fail(body["codec"].mark, f"unknown codec {r.codec!r} (known: getters)")
        for item in _sequence(body["fields"], body.mark, "fields"):
            f = self._field(item, name)
            if r.field(f.name):
                _fail(f.mark, f"repeated field {f.name!r} in {name}")
            for other in r.fields:
                if other.json == f.json:
                    _fail(f.mark, f"repeated JSON name {f.json!r} in {name} (field {other.name})")
                if other.plist == f.plist:
                    _fail(f.mark, f"repeated property-list key {f.plist!r} in {name} (field {other.name})")
            r.fields.append(f)
        if "union" in body:
            u = _mapping(body["union"], body.mark, "union")
            _keys(u, {"by", "enum", "default"}, ("by", "enum"), f"union of {name}")
            r.union = {"by": _ident(u["by"], "by"), "enum": _ident(u["enum"], "enum"), "default": u.get("default"),
                       "mark": u.mark}
            if "default" in u:
                _text(u["default"], u.mark, "default")
        if "common" in body:
            r.common = [_ident(c, "common field") for c in _sequence(body["common"], body.mark, "common")]
        if "kinds" in body:
            if r.union is None:
                _fail(body.where("kinds"), f"{name} has kinds but no union")
            for text, fields in _mapping(body["kinds"], body.mark, "kinds").items():
                k = Kind(str(text), text.mark)
                for item in _sequence(fields, text.mark, f"fields of kind {text!r}"):
                    if isinstance(item, Text):
                        k.fields.append(KindField(_ident(item, "kind field"), item.mark))
                        continue
                    _mapping(item, item.mark, "a kind field")
                    _keys(item, {"field", "default", "unset", "limits", "read"}, ("field",), "a kind field")
                    kf = KindField(_ident(item["field"], "kind field"), item.mark)
                    if "default" in item:
                        kf.default = self._default(item["default"])
                    if "unset" in item:
                        kf.unset = str(_text(item["unset"], item.mark, "unset"))
                    if "limits" in item:
                        kf.limits = self._limits(item["limits"])
                    if "read" in item:
                        kf.read = _ident(item["read"], "read")
                    k.fields.append(kf)
                r.kinds.append(k)
        if "view" in body:
            v = _mapping(body["view"], body.mark, "view")
            _keys(v, {"annotation", "text", "constants", "parts", "kinds"}, (), f"view of {name}")
            view = View(v.mark)
            for text, kv in _mapping(v.get("kinds", Map()), v.mark, "kinds of a view").items():
                _mapping(kv, text.mark, "a kind view")
                _keys(kv, {"annotation", "text", "parts"}, ("annotation", "text"), "a kind view")
                view.kinds[str(text)] = {"annotation": str(kv["annotation"]), "text": str(kv["text"]),
                                         "parts": self._parts(kv.get("parts", Seq()), kv.mark), "mark": text.mark}
            if "annotation" in v:
                view.annotation = str(_text(v["annotation"], v.mark, "annotation"))
            if "text" in v:
                view.text = str(_text(v["text"], v.mark, "text"))
            if "constants" in v:
                view.constants = {str(k): str(_text(c, v.mark, "constant"))
                                  for k, c in _mapping(v["constants"], v.mark, "constants").items()}
            view.parts = self._parts(v.get("parts", Seq()), v.mark)
            r.view = view
        self.records[name] = r

    # Checking ----------------------------------------------------------------

    def type_exists(self, name):
        return (name in BUILTINS or name in self.enumerations or name in self.scalars or name in self.records
                or name in self.externals)

    def check(self, read_area, read_section):
        """Checks the model once every file is read. The API area and the
        codex are read here, by the readers the caller hands in (apis.py's
        read_area, codex.py's read_section), which build on this module."""
        if self._api_node is not None:
            self.api = read_area(self, self._api_node)
        for h in self.hooks.values():
            if not self.type_exists(h.value):
                _fail(h.value.mark, f"unknown type {h.value!r} of hook {h.name}")
            if h.shape in ("record", "collection") and h.value not in self.records:
                _fail(h.value.mark, f"a {h.shape} hook gives records, and {h.value!r} is no record")
        for name, body in self.validators.items():
            if "value" not in body or not self.type_exists(str(body["value"])):
                _fail(name.mark, f"validator hook {name} needs the type of the value it checks")
        for x in self.externals.values():
            for t in x.of:
                if not self.type_exists(t):
                    _fail(t.mark, f"unknown type {t!r}")
        for e in self.enumerations.values():
            # A union record may be declared by a later layer's schema; once
            # it is, the two must agree.
            r = self.records.get(e.selects) if e.selects else None
            if r is None:
                continue
            if r.union is None or r.union["enum"] != e.name:
                _fail(e.selects.mark, f"{e.name} selects the kind of {e.selects}, whose union is not by {e.name}")
            for v in e.values:
                if not v.kind:
                    continue
                if "wire" not in r.layers and v.wire:
                    _fail(v.overrides["wire"], f"{e.selects} has no wire record: its kinds have no wire kind view")
                if "wire" in r.layers and not v.wire:
                    v.wire = kind_names(e.selects, v.kind)["wire"]
        for r in self.records.values():
            self._check_record(r)
        if self._codex_node is not None:
            # The codex names every part of the model: read and checked last.
            self.codex = read_section(self, self._codex_node)

    def _check_record(self, r):
        if any(layer != "interface" for layer in r.layers) and r.xml is None and "wire" in r.layers:
            _fail(r.mark, f"record {r.name} has a wire record but no XML element")
        if r.extends and r.extends not in self.records:
            _fail(r.extends.mark, f"unknown record {r.extends!r}")
        if r.codec and (r.xml is None or any(f.shape not in ("value", "required") for f in r.fields)):
            _fail(r.codec.mark, "a record encoded through its getters has an XML element and plain fields only")
        if r.key and not r.field(r.key):
            _fail(r.key.mark, f"key {r.key!r} is no field of {r.name}")
        if r.string:
            s = r.field(r.string)
            if s is None or s.type != "string" or s.shape != "required":
                _fail(r.string.mark, f"the text of {r.name} is a required text field, and {r.string!r} is none")
            if r.union:
                _fail(r.string.mark, f"a union's kind views forward no text of their own ({r.name})")
        for f in r.fields:
            if not self.type_exists(f.type):
                _fail(f.type.mark, f"unknown type {f.type!r}")
            if f.type in self.enumerations and self.enumerations[f.type].string_only:
                _fail(f.type.mark, f"nothing decodes {f.type}: an enumeration with String alone holds no field")
            is_record = f.type in self.records
            if f.shape in ("record", "records") and not is_record:
                _fail(f.type.mark, f"shape {f.shape!r} needs a record type, not {f.type!r}")
            if is_record and f.shape not in ("record", "records"):
                _fail(f.type.mark, f"a field of record type {f.type} has the shape record or records")
            if f.shape == "several" and not (f.type in self.externals and self.externals[f.type].of):
                _fail(f.type.mark, "a value of several types names an external type with its alternatives ('of')")
            self._check_default(r, f, f.default)
            self._check_limits(f, f.limits)
        if r.union:
            u = r.union
            by = r.field(u["by"])
            if by is None:
                _fail(u["by"].mark, f"union of {r.name}: {u['by']!r} is no field")
            enum = self.enumerations.get(u["enum"])
            if enum is None:
                _fail(u["enum"].mark, f"unknown enumeration {u['enum']!r}")
            if by.type != enum.name:
                _fail(u["mark"], f"union of {r.name}: field {by.name} is of type {by.type}, not {enum.name}")
            if u["default"] is not None and enum.by_text(u["default"]) is None:
                _fail(u["default"].mark, f"{u['default']!r} is no text of {enum.name}")
            u["enum"] = enum
            for c in r.common:
                if not r.field(c):
                    _fail(c.mark, f"common field {c!r} is no field of {r.name}")
            seen = set()
            for k in r.kinds:
                if k.text in seen:
                    _fail(k.mark, f"repeated kind {k.text!r}")
                seen.add(k.text)
                k.value = enum.by_text(k.text)
                if k.value is None:
                    _fail(k.mark, f"kind {k.text!r} is no text of {enum.name}")
                names = set()
                for kf in k.fields:
                    f = r.field(kf.field)
                    if f is None:
                        _fail(kf.mark, f"kind {k.text!r} names the missing field {kf.field!r}")
                    if kf.field in names:
                        _fail(kf.mark, f"kind {k.text!r} names {kf.field!r} twice")
                    names.add(kf.field)
                    if kf.default is not None:
                        self._check_default(r, f, kf.default)
                    if kf.limits is not None:
                        self._check_limits(f, kf.limits, kf.read)
                    if f.shape == "several" and kf.read not in self.externals[f.type].of:
                        _fail(kf.mark, f"kind {k.text!r} reads {f.name} as one of {', '.join(self.externals[f.type].of)}")
                    if f.shape != "several" and kf.read is not None:
                        _fail(kf.mark, f"only a value of several types is read as an alternative ({f.name})")
        elif r.common:
            _fail(r.mark, f"{r.name} has common fields but no union")
        if r.view:
            for text, kv in r.view.kinds.items():
                if not r.union or r.union["enum"].by_text(text) is None:
                    _fail(kv["mark"], f"view kind {text!r} is no kind of {r.name}")
                if "{id}" in kv["text"]:
                    _fail(kv["mark"], f"the text of view kind {text!r} names no identifier: kind views are not keyed")
            if r.view.text is not None and ("{id}" in r.view.text) != (r.key is not None):
                _fail(r.view.mark, f"the view text of {r.name} names its identifier ({{id}}) exactly when it has a key")
            parts = list(r.view.parts)
            for kv in r.view.kinds.values():
                parts += kv["parts"]
            for p in parts:
                f = r.field(p.field)
                if not f:
                    _fail(p.mark, f"view part {p.field!r} is no field of {r.name}")
                if f.shape not in ("list", "required list", "record", "records"):
                    _fail(p.mark, f"view part {p.field!r} is neither a list nor a nested record")
                if p.name is None:
                    p.name = f.json.lower()
                if p.linked is None:
                    p.linked = f.shape in ("record", "records")
                if p.annotation is None:  # a single nested record asks for none
                    p.annotation = "-" if f.shape == "record" else p.name
            if "view" in r.layers:
                self._check_view_accessors(r)
        self._check_flatten(r)

    def _check_view_accessors(self, r):
        """Every kind with a kind interface has a kind view, and every list or
        nested record a view hands out is one of its parts (the record's for
        the fields all kinds share, the kind view's for a kind's own), of a
        record that has a view."""
        def check(f, mark, parts, owner):
            if f.shape in ("record", "list", "required list", "records") and f.name not in parts:
                _fail(mark, f"the {f.shape} field {f.name} is no part of the view of {owner}")
            if f.shape in ("record", "records") and self.records[f.type].view is None:
                _fail(mark, f"{f.type} of {f.name} has no view, so the view of {owner} cannot hand it out")

        common = [f for f in r.fields if not r.union or f.name in r.common]
        for f in common:
            check(f, f.mark, {p.field for p in r.view.parts}, r.name)
        for k in r.kinds if r.union else []:
            if not k.value.kind:
                continue
            kv = r.view.kinds.get(k.text)
            if kv is None:
                _fail(k.mark, f"kind {k.text!r} of {r.name} has no kind view: add it to the view's kinds")
            for kf in k.fields:
                f = r.field(kf.field)
                if f.name not in r.common:
                    check(f, kf.mark, {p.field for p in kv["parts"]}, f"{r.name} kind {k.text!r}")

    def _check_flatten(self, r):
        """A flattened record names its root, and every optional field that
        forms carry says its state while unset (its kinds may override it)."""
        flattened = "flatten" in r.layers
        if flattened and "inmemory" not in r.layers:
            _fail(r.mark, f"record {r.name} is flattened from its in-memory record: add the inmemory layer")
        if flattened and r.root is None:
            _fail(r.mark, f"flattened record {r.name} lacks its 'root'")
        if not flattened and r.root is not None:
            _fail(r.root.mark, f"a root names a flattened tree: {r.name} has no flatten layer")
        by = r.union["by"] if r.union else None
        overrides = [(kf.unset, kf.mark, kf.field) for k in r.kinds for kf in k.fields if kf.unset is not None]
        for f in r.fields:
            if f.unset is not None and f.unset not in UNSET_STATES:
                _fail(f.mark, f"unset is one of {', '.join(map(repr, UNSET_STATES))}, not {f.unset!r}")
            if f.unset is not None and not _may_be_unset(f):
                _fail(f.mark, f"a required field always exists: {f.name} takes no unset")
            if f.name == by:
                if f.unset not in (None, "omitted with default"):
                    _fail(f.mark, "a kind field is omitted with default when unset (its default kind's text)")
                continue
            if not f.flatten and not flattened:
                _fail(f.mark, f"{r.name} is not flattened: no field of it is left out of flattening")
            if not f.flatten and f.unset is not None:
                _fail(f.mark, f"{r.name}.{f.name} is left out of flattening: it takes no unset")
            if flattened and _may_be_unset(f) and flattened_field(f) and f.unset is None:
                _fail(f.mark, f"flattened field {r.name}.{f.name} lacks its unset state")
        for state, mark, name in overrides:
            if state not in UNSET_STATES:
                _fail(mark, f"unset is one of {', '.join(map(repr, UNSET_STATES))}, not {state!r}")
            if name == by or not _may_be_unset(r.field(name)):
                _fail(mark, f"only an optional field of a kind takes an unset ({name})")
        if flattened and r.union and r.union["default"] is None:
            _fail(r.union["mark"], f"a flattened union names its default kind ({r.name})")

    def _check_limits(self, f, limits, read=None):
        """Limits fit the field: numbers have bounds, texts byte lengths,
        lists item counts and uniqueness, records a requirement."""
        if not limits:
            return
        mark = limits["mark"]
        if limits.get("validator") and limits["validator"] not in self.validators:
            _fail(mark, f"unknown validator hook {limits['validator']!r}")
        t = read or f.type
        base = self.scalars[t].repr if t in self.scalars else t
        lists = f.shape in ("list", "required list", "records")
        number = not lists and base in ("int64", "double")
        text = not lists and base == "string"
        allowed = {"validator"}
        if number:
            allowed |= {"min", "max"}
        if text:
            allowed |= {"bytes"}
        if lists:
            allowed |= {"items", "unique"}
        if f.shape == "record":
            allowed |= {"required", "missing"}
        for key in limits:
            if key != "mark" and key not in allowed:
                _fail(mark, f"{key} is no limit of the {f.shape} field {f.name} of type {f.type}")
        for key in ("min", "max"):
            if key in limits:
                try:
                    float(limits[key]) if base == "double" else int(limits[key])
                except ValueError:
                    _fail(mark, f"{key} {limits[key]!r} is no {base}")

    def _check_default(self, r, f, d):
        if d.kind == "hook":
            if d.value not in self.hooks:
                _fail(d.value.mark, f"unknown hook {d.value!r}")
            h = self.hooks[d.value]
            if h.value != f.type:
                _fail(d.value.mark, f"hook {h.name} gives {h.value}, field {r.name}.{f.name} holds {f.type}")
            want = {"record": "record", "records": "collection"}.get(f.shape, "value")
            if h.shape != want:
                _fail(d.value.mark, f"hook {h.name} gives a {h.shape}, field {r.name}.{f.name} wants a {want}")
        elif d.kind == "new" and f.shape != "record":
            _fail(d.mark, "only a nested record defaults to a new record")
        elif d.kind == "fixed":
            self._check_fixed(f, d)

    def _check_fixed(self, f, d):
        t, text = f.type, d.value
        if f.shape in ("list", "required list"):
            if not isinstance(text, list):
                _fail(d.mark, f"a list defaults to a list of items, not {text!r}")
            for item in text:
                self._check_fixed_item(t, item, d)
            return
        if isinstance(text, list):
            _fail(d.mark, f"only a list defaults to a list ({f.name})")
        self._check_fixed_item(t, text, d)

    def _check_fixed_item(self, t, text, d):
        enum = self.enumerations.get(t)
        if enum is not None and enum.by_text(text) is None:
            _fail(d.mark, f"{text!r} is no text of {t}")
        base = self.scalars[t].repr if t in self.scalars else t
        if base == "bool" and text not in ("true", "false"):
            _fail(d.mark, f"a boolean default is true or false, not {text!r}")
        if base == "int64" and not re.match(r"^-?[0-9]+$", text):
            _fail(d.mark, f"an integer default, not {text!r}")
        if base == "double":
            try:
                float(text)
            except ValueError:
                _fail(d.mark, f"a real default, not {text!r}")


# Names by the encoding rules ------------------------------------------------

def _may_be_unset(f):
    """Whether a record can lack the field (a list that is always written
    included, and a required list never set): only plain required values
    never can."""
    return f.shape != "required"


def flattened_field(f):
    """Whether Flatten_ writes the field: not when forms leave it out
    (form "-") nor when the schema leaves it out of flattening alone."""
    return f.flatten and form_name(f) != "-"


def is_optional(f):
    """Optional fields carry the omission marker; required ones never do."""
    return f.shape not in ("required", "required list")


def xml_name(model, f):
    """The JSON name in lower case; a nested record or a list of records as
    "outer>inner", inner being the item record's own element; a list of plain
    values has no wrapper (each item is one element named by the field)."""
    if f.xml is not None:
        return f.xml
    name = f.json.lower()
    if f.shape in ("record", "records") and f.wrapper:
        inner = model.records[f.type].xml
        if inner:
            return f"{name}>{inner}"
    return name


def form_name(f):
    """The property-list key unless overridden; "-" keeps the field out."""
    return f.form if f.form is not None else str(f.plist)


def is_multiple(f):
    """A list is sent as one form value per item unless the schema says not."""
    if f.multiple is not None:
        return f.multiple
    return f.shape in ("list", "required list", "records")


def tag(model, f):
    """The field's tag text for QK_FIELD, one key per encoding."""
    # A field that is always present (the log message's attributes) is
    # written also when unset, though it may be unset.
    omit = ",omitempty" if is_optional(f) and f.presence != "always" else ""
    form = form_name(f)
    if form != "-" and is_multiple(f):
        form += ",multiple"
    parts = [
        f'json:"{f.json}{omit}"',
        f'plist:"{f.plist}{omit}"',
        f'xml:"{xml_name(model, f)}{omit}"',
        f'webform:"{form}"',
        f'annotation:"{annotation_name(f)}"',
    ]
    return " ".join(parts)


# Link parameters of views ----------------------------------------------------

def all_parts(record):
    """The parts of a record's view and of all its kind views (a union's view
    counts as having parts when any of its kinds has), each name once."""
    if record.view is None:
        return []
    out, seen = [], set()
    groups = [record.view.parts] + [kv["parts"] for kv in record.view.kinds.values()]
    for group in groups:
        for p in group:
            if p.name not in seen:
                seen.add(p.name)
                out.append(p)
    return out


def has_parts(record):
    return bool(all_parts(record))


def part_parameters(model, record, part):
    """The parameter names (relative to the view's prefix) that lead
    DistilLink into part, in the byte order in which they are tested: a
    list's page ("__range"), and the descent into the record it holds."""
    f = record.field(part.field)
    path = part.name
    if f.shape in ("list", "required list"):
        return [path + "__range"]
    names = [path + "__range"] if f.shape == "records" else []
    names += _descent(model, model.records[f.type], path, frozenset())
    return sorted(names, key=lambda n: n.encode())


def _descent(model, record, path, expanding):
    """The names that select inside a record at path: none when its view has
    no parts; else "__field", "__field__range" when one part is a list, and
    the descent into each nested record and list of records, but for a kind
    already being expanded on this path (a menu item's sub-items inside a
    menu item): the path would never end."""
    parts = all_parts(record)
    if not parts:
        return []
    out = [path + "__field"]
    if any(record.field(p.field).shape in ("list", "required list", "records") for p in parts):
        out.append(path + "__field__range")
    expanding = expanding | {record.name}
    for p in parts:
        f = record.field(p.field)
        if f.shape not in ("record", "records") or f.type in expanding:
            continue
        out += _descent(model, model.records[f.type], f"{path}_{p.name}", expanding)
    return out
