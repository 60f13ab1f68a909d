"""The API section of a schema: an area's sub-APIs, operations and routes.

An area is what one generated API serves: its sub-APIs (each an interface
that a facade implements, wrapped by the sentry), their operations and the
route of each operation. Everything the naming rules derive is derived;
the schema writes only the operations, their arguments and results, and the
exceptions (see README "The API section"). A fault stops at its file and
line.
"""

import re

from cpp import GenerationError
from marked import Map, Seq, Text
from reading import ANNOTATION_KEYS, annotations, _fail, _flag, _ident, _int, _keys, _mapping, _sequence, _text

# The C++ types of plain argument and result types.
PLAIN = {"string": "std::string", "bool": "bool", "int64": "int64_t", "double": "double", "time": "::base::Time"}
# Values held by pointer (null: absent): a file tree an argument carries (a
# submitted form's files) and a readable stream a result hands out (closed
# with the call's scope).
FILES = "files"
STREAM = "stream"
HELD = {FILES: "::common::webform::FS", STREAM: "::base::io::ReadCloser"}
# The type a client that builds requests by name (the tool's NAME:TYPE=VALUE)
# gives a plain value, by its representation; records and lists are
# property lists read from a source.
TOOL_TYPES = {"string": "string", "bool": "boolean", "int64": "integer", "double": "real", "time": "date"}


def words(name):
    """"KeepAlive" -> ["Keep", "Alive"]; "SetURL" -> ["Set", "URL"]."""
    return re.findall(r"[A-Z]+(?![a-z])|[A-Z][a-z0-9]*|[a-z0-9]+", name)


def kebab(name):
    return "-".join(w.lower() for w in words(name))


def lower_first(name):
    ws = words(name)
    return ws[0].lower() + "".join(ws[1:]) if ws else name


def spaced(name):
    return " ".join(w.lower() for w in words(name))


class Area:
    def __init__(self, mark):
        self.mark = mark
        self.doc = ""
        self.body = None  # the area's body cap in bytes, or the runtime's
        self.package = None  # the sub-package the frame is written to ("api"), or the model's own
        self.web = True  # whether the route table and handlers are written
        self.split_web = 0  # the number of sources the handlers are split into (0: one web.cpp)
        # Whether a page whose call failed still logs its profile line.
        self.failure_profile = True
        self.links = {}  # record name -> LinkShape: how links reach into a listed record
        # Whether the implementations are reached through the sentry (an
        # area without one is built over them as they are).
        self.sentry = True
        self.suffix = "API"  # what the sub-APIs' interface and view names end with
        # Whether New and NewImpotent open their scope on the context as
        # given (their release cancels nothing) or on a cancellable child.
        self.open_given = False
        self.apis = []


class LinkShape:
    """How the links of a route reach into one record: by naming one of its
    fields (field links), into its lists (their element record, or plain,
    keyed or not) and into its nested records. Segments are kebab case."""

    def __init__(self, record, mark):
        self.record = record
        self.mark = mark
        self.fields = False
        self.lists = []  # (segment, element record name or None for plain, keyed)
        self.records = []  # (segment, record name)


def record_links(shapes, record, path, prefix):
    """The link patterns of a record at path with the parameter prefix."""
    shape = shapes[record]
    out = []
    for segment, element, keyed in shape.lists:
        n = segment.replace("-", "")
        at = f"{path}/{segment}/{{{prefix}_{n}__range}}"
        out.append(at)
        if keyed:
            at += f"/{{{prefix}_{n}__unique}}"
            out.append(at)
        if element is not None:
            out += record_links(shapes, element, at, f"{prefix}_{n}")
    for segment, nested in shape.records:
        out += record_links(shapes, nested, f"{path}/{segment}", f"{prefix}_{segment.replace('-', '')}")
    if shape.fields:
        out.append(f"{path}/{{{prefix}__field}}")
    return out


class SubAPI:
    def __init__(self, name, mark, suffix="API"):
        self.name = name
        self.mark = mark
        self.doc = ""
        self.field = lower_first(name)  # the API's member
        self.interface = name + suffix
        self.sentry = lower_first(name) + "APISentry"
        self.scoped = "Scoped" + name + suffix
        self.impotent = "ScopedImpotent" + name + suffix  # None: one view for both
        self.prefix = name.lower()  # route names and annotation keys
        self.path = kebab(name)  # the route patterns' first segment
        self.options = {}
        self.operations = []
        self.texts = {}  # codex texts written out (schema.annotations)

    def slots(self):
        """The interface's operations in slot order (by name)."""
        return sorted(self.operations, key=lambda o: o.name)

    def impotent_view(self):
        return self.impotent or self.scoped

    def mutating_view(self):
        """The view a mutating call is handed: a sub-API of queries only
        has none, and hands out its read-only view there too."""
        if self.impotent and all(op.impotent() for op in self.operations):
            return self.impotent
        return self.scoped

    def has_mutating(self):
        return self.mutating_view() == self.scoped


class Value:
    """An argument or a result: a field of the API's input or output record."""

    def __init__(self, name, mark):
        self.name = name  # the record field ("Replies")
        self.mark = mark
        self.param = lower_first(name)  # the C++ parameter ("replies")
        self.type = None
        self.collection = False
        self.enumeration = False  # a single value of one of the model's enumerations
        self.optional = False
        self.record = None  # the record of a record value or of a collection of records (schema.Record)
        self.default = None  # schema.Default: fixed or hook, what completes an absent argument
        self.release = False  # a record result that comes with a release function
        self.json = lower_first(name)
        self.plist = spaced(name)
        self.xml = None
        self.form = None
        self.annotation = name.lower()
        self.written = False  # the form record writes the argument when absent, default or not
        self.media = None  # a stream result's media type ("application/x-plist")
        self.tool = None  # the tool's type for it ("boolean"; "plist" for a record or a list)

    def names(self):
        return dict(json=self.json, plist=self.plist, xml=self.xml, form=self.form)

    def single_record(self):
        return self.record is not None and not self.collection

    def held(self):
        """A file tree or a stream: by pointer, null when absent."""
        return self.type in HELD and not self.collection

    def completed(self):
        """Whether the implementation receives it completed (never absent)."""
        return self.default is not None

    def tool_default(self):
        """The fixed default as the tool names it ("true"), or "" for a
        default a hook gives, a list's or none."""
        d = self.default
        return d.value if d is not None and d.kind == "fixed" and isinstance(d.value, str) else ""


class Operation:
    def __init__(self, api, name, mark):
        self.api = api
        self.name = name
        self.mark = mark
        self.doc = ""
        self.query = False
        self.readonly = False  # an action that changes nothing: on the read-only view
        self.arguments = []
        self.result = None
        self.validator = None  # {items: (lo, hi), unique: bool} of a generated validator
        self.derive = None  # the collection arguments in the order derive_ makes them (None: argument order)
        self.links = None  # "keyed" or "unkeyed": a query whose patterns link into its listed records
        self.link_patterns = []  # the patterns past the base one (set once the area is read)
        self.route = f"{api.prefix}.{name.lower()}"
        self.path = kebab(name)  # the base pattern's second segment
        self.written = None  # a query's patterns written out in the schema, in byte order
        self.item = False  # an action on one item: its patterns end with "/{id}"
        self.options = dict(api.options)
        self.done = ""
        self.cancel = ""
        self.affects = ""
        self.intent = 0
        self.texts = {}  # codex texts written out (schema.annotations)

    # Derived names.
    def flat(self):
        return self.route.replace(".", "")

    def base_pattern(self):
        return f"/{self.api.path}/{self.path}" if self.api.path else f"/{self.path}"

    def patterns(self):
        """An action's page and its page with a link to return onto (an
        item's both followed by "/{id}"); a query's page and the links into
        its result in byte order, or the patterns the schema writes out."""
        first = self.base_pattern()
        if not self.query:
            tail = "/{id}" if self.item else ""
            return [first + tail, first + ":/{_onto}" + tail]
        if self.written is not None:
            return list(self.written)
        return sorted([first] + self.link_patterns)

    def collection_patterns(self, shapes):
        """A collection's range and, when keyed, its element and the links
        into the element."""
        if self.links is None:
            return []
        ranged = self.base_pattern() + "/{_range}"
        if self.links == "unkeyed":
            return [ranged]
        element = ranged + "/{_unique}"
        return [ranged, element] + record_links(shapes, self.result.record.name, element, "_unique")

    def methods(self):
        return ["GET"] if self.query else ["GET", "POST"]

    def impotent(self):
        """Whether the read-only view offers it: a query or a read-only action."""
        return self.query or self.readonly

    def view(self):
        return self.api.impotent_view() if self.impotent() else self.api.scoped

    def input_record(self):
        return self.flat() + "InputUIVarient"

    def form_record(self):
        return f"handle{self.api.name}{self.name}Input"

    def output_record(self):
        return self.flat() + "Output"

    def api_record(self):
        """The API body of an action on one item: its input record, then
        the item's identifier ("editorCloseInputAPIVarient")."""
        return lower_first(self.name) + "InputAPIVarient"

    def body_record(self):
        """The record an API handler decodes its body into."""
        return self.api_record() if self.item else self.input_record()

    def fields(self):
        """The arguments an input record carries as encoded fields: all but
        the identifier of an action on one item, which its handlers set
        (from the path or from the API body)."""
        return self.arguments[1:] if self.item else self.arguments

    def handler(self):
        return f"Handle{self.api.name}{self.name}"

    # The HTML page of an action.
    def form_intent(self):
        """The intent its form declares: nothing changes in the read-only
        scope; else the route's intent says (1 creates, 3 destroys)."""
        if self.impotent():
            return "kImpotent"
        return {1: "kCreate", 3: "kDestroy"}.get(self.intent, "kTransform")

    def runs_on_any_method(self):
        """Whether the page acts whatever the method: a read-only action
        without inputs, or one that hands out a document (a copy, an
        export: a plain link downloads it). Others act only on a POST: a
        read-write one without inputs refuses other methods, one with
        inputs shows its form."""
        return self.impotent() and (not self.arguments or (self.result is not None and self.result.type == STREAM))

    def names_item(self):
        """Whether an action on one item names it as the element its view
        shows after the call (and its form's Cancel link): not when the
        action destroys the item."""
        return self.item and self.intent != 3

    def attachment(self):
        """The document a page offers as an attachment (a stream result)."""
        return self.result if self.result is not None and self.result.type == STREAM else None

    def validator_name(self):
        return f"ValidateAPI{self.api.name}{self.name}"

    def collections(self):
        for a in self.arguments:
            a.op = self
        return [a for a in self.arguments if a.collection]

    def derived(self):
        """The collection arguments in the order the input record's derive_
        makes them."""
        cols = self.collections()
        if self.derive is None:
            return cols
        by_name = {a.name: a for a in cols}
        return [by_name[n] for n in self.derive]

    def expanded(self):
        """The arguments that may expand their own defaults, in order:
        records, collections and file trees."""
        return [a for a in self.arguments if a.collection or a.single_record() or a.held()]

    def checked(self):
        """What a generated validator checks, in argument order: the
        collections (walked) and the enumerations that are never absent by
        then (required, or completed by a default), which must not be 0."""
        return [a for a in self.arguments
                if a.collection or (a.enumeration and (not a.optional or a.completed()))]

    def report_path(self):
        """The path a generated validator reports under: the operation's
        words in lower case ("items show collection")."""
        return spaced(self.name)


def read_area(model, node):
    area = Area(node.mark)
    _keys(node, {"doc", "body", "package", "web", "split_web", "failure_profile", "links", "sentry", "suffix", "open",
                 "apis"}, ("apis",), "section 'api'")
    area.doc = str(node.get("doc", ""))
    if "package" in node:
        t = _text(node["package"], node.where("package"), "package")
        if not re.match(r"^[a-z][a-z0-9]*$", t):
            _fail(t.mark, f"package {t!r} is one lower-case word (a folder and a library suffix)")
        area.package = str(t)
    if "web" in node:
        area.web = _flag(node["web"], "web")
    if "split_web" in node:
        area.split_web = _int(node["split_web"], "split_web")
        if area.split_web < 2:
            _fail(node["split_web"].mark, "split_web is the number of sources the handlers are split into, at least 2")
        if not area.web:
            _fail(node.where("split_web"), "split_web splits the route table's source, which web: false does not write")
    if "failure_profile" in node:
        area.failure_profile = _flag(node["failure_profile"], "failure_profile")
    if "sentry" in node:
        area.sentry = _flag(node["sentry"], "sentry")
    if "open" in node:
        t = _text(node["open"], node.where("open"), "open")
        if t not in ("given", "child"):
            _fail(t.mark, f"open is given or child (the context New's scope is opened on), not {t!r}")
        area.open_given = t == "given"
    if "suffix" in node:
        t = _text(node["suffix"], node.where("suffix"), "suffix")
        if not re.match(r"^[A-Z][A-Za-z]*$", t):
            _fail(t.mark, f"suffix {t!r} is a capitalised word (ends the sub-APIs' names)")
        area.suffix = str(t)
    if "body" in node:
        area.body = _int(node["body"], "body")
        if area.body <= 0:
            _fail(node["body"].mark, "body must be a positive number of bytes")
    if "links" in node:
        area.links = _link_shapes(model, node["links"], node.where("links"))
    apis = _mapping(node["apis"], node.where("apis"), "apis")
    if not apis:
        _fail(node.where("apis"), "an area has at least one sub-API")
    routes = {}
    for name, body in apis.items():
        _ident(name, "a sub-API")
        if not name[0].isupper():
            _fail(name.mark, f"sub-API {name!r} begins with a capital")
        area.apis.append(_sub_api(model, name, body, routes, area.suffix))
    for api in area.apis:
        for op in api.operations:
            if op.links == "keyed" and op.result.record.name not in area.links:
                _fail(op.links_mark, f"collection {op.route} lists {op.result.record.name}, which has no link shape")
            op.link_patterns = op.collection_patterns(area.links)
    return area


def _link_shapes(model, node, where):
    """The area's table of link shapes; every record a shape names has one."""
    shapes = {}
    named = []  # (record name, where it is named)
    for name, body in _mapping(node, where, "links").items():
        if str(name) not in model.records:
            _fail(name.mark, f"unknown record {name!r}")
        _mapping(body, name.mark, f"links of {name}")
        _keys(body, {"fields", "lists", "records"}, (), f"links of {name}")
        shape = LinkShape(str(name), name.mark)
        if "fields" in body:
            shape.fields = _flag(body["fields"], "fields")
        if "lists" in body:
            lists = _mapping(body["lists"], body.where("lists"), "lists")
            for segment, spec in lists.items():
                words = str(_text(spec, lists.where(segment), "list")).split()
                keyed = words[:1] == ["keyed"]
                words = words[1:] if keyed else words
                if len(words) != 1:
                    _fail(lists.where(segment), "a list is plain or a record, keyed or not ('keyed plain', 'Action')")
                element = None if words[0] == "plain" else words[0]
                if element is not None:
                    named.append((element, lists.where(segment)))
                shape.lists.append((_path_segment(segment, segment.mark), element, keyed))
        if "records" in body:
            records = _mapping(body["records"], body.where("records"), "records")
            for segment, record in records.items():
                record = str(_text(record, records.where(segment), "record"))
                named.append((record, records.where(segment)))
                shape.records.append((_path_segment(segment, segment.mark), record))
        shapes[shape.record] = shape
    for record, mark in named:
        if record not in shapes:
            _fail(mark, f"record {record!r} has no link shape")

    def reached(record, seen):
        shape = shapes[record]
        for nested in [e for _, e, _ in shape.lists if e] + [r for _, r in shape.records]:
            if nested in seen:
                _fail(shapes[nested].mark, f"the link shape of {nested} leads back to it")
            reached(nested, seen | {nested})

    for record in shapes:
        reached(record, {record})
    return shapes


def _path_segment(node, where):
    """A pattern segment written out where the word split of a name is not
    the rule's ("utc-offset")."""
    t = _text(node, where, "path")
    if not re.match(r"^[a-z0-9]+(-[a-z0-9]+)*$", t):
        _fail(t.mark, f"path {t!r} is lower-case words joined by '-'")
    return str(t)


def _options(node, what):
    _mapping(node, node.mark, what)
    out = {}
    for k, v in node.items():
        out[str(k)] = str(_text(v, node.where(k), f"option {k!r}"))
    return out


def _sub_api(model, name, body, routes, suffix):
    api = SubAPI(str(name), name.mark, suffix)
    _mapping(body, name.mark, f"sub-API {name}")
    _keys(body, {"doc", "views", "options", "path", "operations", *ANNOTATION_KEYS}, ("operations",), f"sub-API {name}")
    api.doc = str(body.get("doc", ""))
    api.texts = annotations(body, f"sub-API {name}")
    if "path" in body:
        # An empty path: the operations' patterns begin with their own segment.
        empty = isinstance(body["path"], Text) and str(body["path"]) == ""
        api.path = "" if empty else _path_segment(body["path"], body.where("path"))
    if "views" in body:
        v = _text(body["views"], body.where("views"), "views")
        if v not in ("shared", "split"):
            _fail(v.mark, f"views is shared or split, not {v!r}")
        if v == "shared":
            api.impotent = None
    if "options" in body:
        api.options = _options(body["options"], "options")
    ops = _mapping(body["operations"], body.where("operations"), f"operations of {name}")
    if not ops:
        _fail(body.where("operations"), f"sub-API {name} has no operation")
    for op_name, op_body in ops.items():
        _ident(op_name, "an operation")
        if not op_name[0].isupper():
            _fail(op_name.mark, f"operation {op_name!r} begins with a capital")
        op = _operation(model, api, op_name, op_body)
        if op.route in routes:
            _fail(op_name.mark, f"repeated route {op.route!r}: first at {routes[op.route]}")
        routes[op.route] = op_name.mark
        api.operations.append(op)
    return api


def _operation(model, api, name, body):
    op = Operation(api, str(name), name.mark)
    if isinstance(body, Text) and body == "":
        body = Map()
        body.mark = name.mark
    _mapping(body, name.mark, f"operation {name}")
    _keys(body, {"doc", "query", "readonly", "arguments", "result", "validator", "options", "path", "done", "cancel",
                 "affects", "intent", "derive", "links", "patterns", "item", *ANNOTATION_KEYS}, (), f"operation {name}")
    op.doc = str(body.get("doc", ""))
    op.texts = annotations(body, f"operation {name}")
    if "path" in body:
        op.path = _path_segment(body["path"], body.where("path"))
    if "query" in body:
        op.query = _flag(body["query"], "query")
    if "patterns" in body:
        if not op.query:
            _fail(body.where("patterns"), f"only a query writes its patterns out ({name}'s are derived)")
        written = [str(_text(t, body.where("patterns"), "pattern"))
                   for t in _sequence(body["patterns"], body.where("patterns"), "patterns")]
        if not written or any(not t.startswith("/") for t in written):
            _fail(body.where("patterns"), "patterns are paths, each beginning with '/'")
        if written != sorted(set(written), key=lambda t: t.encode()):
            _fail(body.where("patterns"), f"the patterns of {name} are not in byte order (or repeat one)")
        op.written = written
    if "item" in body:
        op.item = _flag(body["item"], "item")
        if op.item and op.query:
            _fail(body.where("item"), f"query {name} acts on no item (item is for actions)")
    if "readonly" in body:
        op.readonly = _flag(body["readonly"], "readonly")
        if op.readonly and op.query:
            _fail(body.where("readonly"), f"query {name} is read-only already (readonly is for actions)")
    if "options" in body:
        op.options.update(_options(body["options"], "options"))
    for key in ("done", "cancel", "affects"):
        if key in body:
            setattr(op, key, str(_text(body[key], body.where(key), key)))
    if "intent" in body:
        op.intent = _int(body["intent"], "intent")
        if not 0 <= op.intent <= 3:
            _fail(body["intent"].mark, "intent is 0 to 3")
    if "arguments" in body:
        if op.query:
            _fail(body.where("arguments"), f"query {name} takes no arguments")
        seen = {}
        for item in _sequence(body["arguments"], body.where("arguments"), "arguments"):
            a = _value(model, item, "an argument", argument=True)
            if a.name in seen:
                _fail(a.mark, f"repeated argument {a.name!r}")
            seen[a.name] = a
            a.op = op
            op.arguments.append(a)
    if op.item:
        first = op.arguments[0] if op.arguments else None
        if first is None or (first.name, first.type, first.collection, first.optional) != ("Id", "string", False, False):
            _fail(body.where("item"), f"action {name} on one item takes its identifier first ({{name: Id, type: string}})")
    if "derive" in body:
        order = [str(_text(n, body.where("derive"), "derive")) for n in _sequence(body["derive"], body.where("derive"), "derive")]
        if sorted(order) != sorted(a.name for a in op.collections()):
            _fail(body.where("derive"), f"derive lists the collection arguments of {name} once each, in any order")
        op.derive = order
    if "result" in body:
        op.result = _value(model, body["result"], "a result", result=True)
    elif op.query:
        _fail(name.mark, f"query {name} has no result")
    if "links" in body:
        v = _text(body["links"], body.where("links"), "links")
        if v not in ("keyed", "unkeyed"):
            _fail(v.mark, f"links is keyed or unkeyed, not {v!r}")
        if not (op.query and op.result and op.result.collection and op.result.record):
            _fail(body.where("links"), f"only a query that lists records links into them ({name})")
        if op.written is not None:
            _fail(body.where("links"), f"query {name} writes its patterns out: its links are among them")
        op.links = str(v)
        op.links_mark = body.where("links")
    if "validator" in body:
        v = _mapping(body["validator"], body.where("validator"), "validator")
        _keys(v, {"items", "unique", "header"}, (), "validator")
        if "header" in v:
            # Written by hand (checks across arguments): it takes them all.
            if "items" in v or "unique" in v:
                _fail(v.mark, "a validator written by hand has its own limits")
            if not op.arguments:
                _fail(body.where("validator"), f"operation {name} has no argument to validate")
            op.validator = {"header": str(_text(v["header"], v.where("header"), "header"))}
            return op
        if not op.checked():
            _fail(body.where("validator"), f"operation {name} has no collection or enumeration argument to validate")
        items = (-1, -1)
        if "items" in v:
            seq = _sequence(v["items"], v.where("items"), "items")
            if len(seq) != 2:
                _fail(v.where("items"), "items is [lo, hi]")
            items = (_int(seq[0], "items"), _int(seq[1], "items"))
        op.validator = {"items": items, "unique": _flag(v["unique"], "unique") if "unique" in v else False,
                        "header": None}
    return op


def _value(model, node, what, argument=False, result=False):
    _mapping(node, getattr(node, "mark", None), what)
    _keys(node, {"name", "type", "collection", "optional", "json", "plist", "xml", "form", "annotation", "default",
                 "release", "written", "media"}, ("name",), what)
    v = Value(str(_ident(node["name"], "a name")), node.mark)
    if not v.name[0].isupper():
        _fail(node["name"].mark, f"{what} name {v.name!r} begins with a capital (it names a record field)")
    if ("type" in node) == ("collection" in node):
        _fail(node.mark, f"{what} has a type or a collection (of one element type)")
    key = "type" if "type" in node else "collection"
    t = _text(node[key], node.where(key), key)
    v.collection = key == "collection"
    v.type = str(t)
    v.enumeration = v.type in model.enumerations and not v.collection
    if t in model.records:
        r = model.records[t]
        if not v.collection and "interface" not in r.layers:
            _fail(t.mark, f"a single record {t!r} is an API value through its interface, which it has not")
        v.record = r
    elif t in HELD:
        if v.collection:
            _fail(t.mark, f"{t!r} is a single value, never a collection")
        if (t == FILES) != argument:
            _fail(t.mark, f"{'a file tree is an argument' if t == FILES else 'a stream is a result'}, not {what}")
        if t == STREAM:
            if "media" not in node:
                _fail(node.mark, "a stream result names the media type of its document (media)")
            v.media = str(_text(node["media"], node.where("media"), "media"))
    elif t not in PLAIN and t not in model.enumerations and t not in model.scalars:
        _fail(t.mark, f"unknown type {t!r} (known: {', '.join(sorted(PLAIN))}, {', '.join(sorted(HELD))}, "
                      f"enumerations, scalars, records)")
    if "media" in node and t != STREAM:
        _fail(node.where("media"), "only a stream result has a media type")
    if "optional" in node:
        v.optional = _flag(node["optional"], "optional")
    if "default" in node:
        if not argument:
            _fail(node.where("default"), f"only an argument has a default")
        _argument_default(model, v, node)
    if "written" in node:
        if not argument:
            _fail(node.where("written"), "only an argument's form field is written when absent")
        v.written = _flag(node["written"], "written")
    if "release" in node:
        v.release = _flag(node["release"], "release")
        if v.release and not (result and v.single_record()):
            _fail(node.where("release"), "only a single record result comes with a release function")
    for k in ("json", "plist", "xml", "form", "annotation"):
        if k in node:
            setattr(v, k, str(_text(node[k], node.where(k), k)))
    if v.xml is None:
        # A list names its element; so does a record result (a record
        # argument is the element itself).
        v.xml = v.json.lower()
        if v.record is not None and v.record.xml and (v.collection or result):
            v.xml = f"{v.xml}>{v.record.xml}"
    if v.form is None:
        v.form = v.plist
    if v.collection or v.record is not None or v.type in HELD:
        v.tool = "plist"
    elif v.enumeration:
        v.tool = "string"
    else:
        v.tool = TOOL_TYPES[str(model.scalars[v.type].repr) if v.type in model.scalars else v.type]
    return v


def _argument_default(model, v, node):
    """What completes an absent argument: a fixed text read by the
    argument's type, or a hook of the model giving its type."""
    d = model._default(node["default"])
    where = node.where("default")
    if not v.optional:
        _fail(where, f"argument {v.name} has a default but is never absent (optional: true)")
    if d.kind == "hook":
        h = model.hooks.get(d.value)
        if h is None:
            _fail(d.value.mark, f"unknown hook {d.value!r}")
        want = "collection" if v.collection else "record" if v.record else "value"
        if h.value != v.type or h.shape != want:
            _fail(d.value.mark, f"hook {h.name} gives a {h.shape} of {h.value}, argument {v.name} wants a {want} of {v.type}")
    elif d.kind == "fixed":
        if v.collection or v.record or isinstance(d.value, list) or v.type == "time":
            _fail(where, f"argument {v.name} takes no fixed default (a hook gives it)")
        model._check_fixed_item(v.type, d.value, d)
    else:
        _fail(where, f"an argument defaults to a fixed text or a hook, not {d.kind}")
    v.default = d


class Spell:
    """C++ spellings of an area's values (templates api.*.j2, web.*.j2)."""

    RT = "::common::specification::runtime"
    FRAME = "::common::specification::runtime::frame"

    def __init__(self, model, package):
        self.model = model
        self.package = package
        self.go = package.split("::")[-1]  # the package word "%T" names types with

    def spaced(self, texts):
        """A route table's list (patterns, methods) as one text, its items
        separated by spaces, which none may hold."""
        for t in texts:
            if not t or " " in t:
                raise GenerationError(f"a route's pattern or method {t!r} is empty or holds a space")
        return " ".join(texts)

    def plain(self, v):
        if v.single_record():
            return f"std::shared_ptr<::{self.package}::{v.record.interface}>"
        if v.held():
            return f"std::shared_ptr<{HELD[v.type]}>"
        if v.type in PLAIN:
            return PLAIN[v.type]
        return f"::{self.package}::{v.type}"

    def param(self, v, impl=False):
        """A view's parameter (impl: the implementation's): collections and
        records by pointer (null: absent), optional values as optionals, but
        the implementation receives a completed argument as its value."""
        if v.collection:
            return f"std::shared_ptr<{self.RT}::Iterator> {v.param}"
        if v.single_record() or v.held():
            return f"{self.plain(v)} {v.param}"
        if v.optional and not (impl and v.completed()):
            return f"const std::optional<{self.plain(v)}>& {v.param}"
        return f"const {self.plain(v)}& {v.param}"

    def params(self, op, ctx=False, impl=False):
        out = ["const ::base::Context& ctx"] if ctx else []
        return ", ".join(out + [self.param(a, impl) for a in op.arguments])

    def impl_params(self, op):
        return self.params(op, ctx=True, impl=True)

    def impl_result(self, op):
        r = op.result
        if r is None:
            return "::base::Error"
        if r.collection:
            return f"{self.FRAME}::Collected"
        if r.single_record():
            kind = "Lent" if r.release else "Fetched"
            return f"{self.FRAME}::{kind}<::{self.package}::{r.record.interface}>"
        if r.held():
            return f"{self.FRAME}::Streamed"
        return f"{self.FRAME}::Outcome<{self.plain(r)}>"

    def view_result(self, op):
        r = op.result
        if r is None:
            return "::base::Error"
        if r.collection:
            return f"{self.FRAME}::ListResult"
        if r.single_record():
            return f"{self.FRAME}::Viewed<::{self.package}::{self.element_view(r)}>"
        if r.held():
            return f"{self.FRAME}::Reading"
        return f"{self.FRAME}::Outcome<{self.plain(r)}>"

    def refused(self, op, err):
        """The result of an operation that did not run: err, with the empty
        value of a plain result (false, 0, "", the unset time) and nothing
        for an optional one, a list or a record (nor its release function)."""
        r = op.result
        if r is None:
            return err
        if r.single_record() and r.release:
            return "{{}, {}, " + err + "}"
        if r.collection or r.single_record() or r.held() or r.optional:
            return "{{}, " + err + "}"
        return "{" + self.plain(r) + "{}, " + err + "}"

    # Completion of absent arguments (a view's first step).
    def completed_local(self, a):
        """The local that holds a completed argument."""
        return a.param + "_"

    def fixed_default(self, a):
        import cpp
        return cpp.Cpp(self.model, self.package).item_constant(a, a.default.value)

    def completed_type(self, a):
        return f"std::shared_ptr<{self.RT}::Iterator>" if a.collection else self.plain(a)

    def call_arg(self, a):
        """An argument as the view passes it on (completed when it may be)."""
        return a.param if a.default is None else self.completed_local(a)

    def call_args_of(self, op):
        return "".join(", " + self.call_arg(a) for a in op.arguments)

    def expandable(self, op):
        return ", ".join(f"frame::Expandable({self.call_arg(a)})" for a in op.expanded())

    def element_view(self, v):
        """The view each record element of a result collection becomes."""
        return "Scoped" + v.record.interface

    def element_interface(self, op):
        """The record interface of a listed result's elements, qualified
        where an operation of the sub-API shares its name (the views'
        bodies would find the operation)."""
        i = op.result.record.interface
        return f"::{self.package}::{i}" if any(o.name == i for o in op.api.operations) else i

    # Input and output records.
    def input_field(self, v):
        """The C++ type of an input record's field (API body and form alike):
        records as their wire records, which a body or a form decodes into
        (never into an interface)."""
        if v.single_record():
            # Null when absent; the view takes it as the record's interface.
            return f"std::shared_ptr<{self.wire(v.record)}>"
        t = self.plain(v) if v.record is None else f"std::shared_ptr<{self.wire(v.record)}>"
        if v.collection:
            t = f"std::vector<{t}>"
        if v.optional:
            t = f"std::optional<{t}>"
        return t

    def wire(self, record):
        return f"::{self.package}::private{record.name}"

    def tag(self, v, output=False):
        omit = ",omitempty" if v.optional else ""
        parts = [f'json:"{v.json}{omit}"', f'plist:"{v.plist}{omit}"', f'xml:"{v.xml}{omit}"']
        parts += [f'webform:"{v.form}{self.multiple(v)}"', f'annotation:"{v.annotation}"']
        return " ".join(parts)

    def multiple(self, v):
        """A list shows one form value per element."""
        return ",multiple" if v.collection else ""

    def api_includes(self, folder):
        """Headers the API's declarations need: the enumerations, scalars
        and record interfaces its values name, the views of its record
        results (declared)."""
        out = []
        values = [v for a in self.model.api.apis for op in a.operations
                  for v in op.arguments + ([op.result] if op.result else [])]
        if any(v.single_record() for v in values):
            out.append(f"{folder}/interfaces.h")
            if any(op.result and op.result.single_record() for a in self.model.api.apis for op in a.operations):
                out.append(f"{folder}/views_fwd.h")
        if any(v.type in self.model.enumerations for v in values):
            out.append(f"{folder}/enumerations.h")
        if any(v.type in self.model.scalars for v in values):
            out.append(f"{folder}/scalars.h")
        if any(v.type == "time" for v in values):
            out.append("base/time.h")
        if any(v.type == FILES for v in values):
            out.append("common/webform/fs.h")
        if any(v.type == STREAM for v in values):
            out.append("common/specification/runtime/frame/stream.h")
        return out

    def api_source_includes(self, folder):
        """What the operations' bodies call: the views of listed records,
        the validators of the arguments."""
        ops = [op for a in self.model.api.apis for op in a.operations]
        out = []
        if any(op.result and op.result.record for op in ops):
            out.append(f"{folder}/views.h")
        if self.has_hooks():
            out.append(f"{folder}/hooks.h")  # ValidDefaults and the hooks that complete arguments
        generated = self.generated_validators()
        if generated:
            out.append("common/specification/runtime/validation/collection.h")
        if any(a.record for op in generated for a in op.arguments):
            out.append(f"{folder}/validators.h")
        for header in sorted({op.validator["header"] for op in ops if op.validator and op.validator["header"]}):
            out.append(header)
        return out

    def validator_params(self, op, definition=False):
        """A generated validator takes what it checks (op.checked): the
        collections, which it reads without taking them (like the ones
        written by hand), and the enumerations. One that walks no
        collection reads no context."""
        unread = definition and not op.collections()
        return ", ".join(["const ::base::Context&" if unread else "const ::base::Context& ctx"] +
                         [f"{self.RT}::Iterator* {a.param}" if a.collection else f"{self.plain(a)} {a.param}"
                          for a in op.checked()])

    def validator_args(self, op):
        """What a view passes its validator: every completed argument of one
        written by hand (records and collections as plain pointers), what a
        generated one checks."""
        args = op.arguments if op.validator["header"] else op.checked()
        return ", ".join(f"{self.call_arg(a)}.get()" if a.collection or a.single_record() else self.call_arg(a)
                         for a in args)

    def generated_validators(self):
        return [op for a in self.model.api.apis for op in a.operations if op.validator and not op.validator["header"]]

    def element_check(self, v):
        """The walk of one collection argument by its validator."""
        lo, hi = v.op.validator["items"]
        unique = "true" if v.op.validator["unique"] else "false"
        if v.record is not None:
            i = f"::{self.package}::{v.record.interface}"
            return (f"validation::ValidateInterfaceIterator<{i}>(ctx, {v.param}, {lo}, {hi}, {unique}, "
                    f"[&](const std::shared_ptr<{i}>& item) {{ return Validate{v.record.interface}(ctx, item.get()); }})")
        t = self.plain(v)
        return (f"validation::ValidateComparableIterator<{t}>(ctx, {v.param}, {lo}, {hi}, {unique}, "
                f"validation::AcceptAll<{t}>)")

    def has_hooks(self):
        """Whether the records layer writes the model's hooks (and its
        ValidDefaults, which the API checks)."""
        return any("interface" in r.layers for r in self.model.records.values())

    def web_includes(self):
        folder = self.package.replace("::", "/")
        ops = [op for a in self.model.api.apis for op in a.operations]
        out = []
        if any(v.record for op in ops for v in op.arguments):
            out.append(f"{folder}/wire.h")
        if self.record_results():
            out.append(f"{folder}/views_fwd.h")
        return out

    def record_results(self):
        return any(op.result and op.result.single_record() for a in self.model.api.apis for op in a.operations)

    def form_optional(self, v):
        """Whether a form record holds the argument as an optional value: an
        optional argument, but a list that a default completes is a plain
        list (none submitted: empty)."""
        return v.optional and not (v.collection and v.default is not None)

    def form_field(self, v):
        """The C++ type of a form record's field: the input record's, with
        the form's own optional values."""
        t = self.input_field(v)
        if v.optional and not self.form_optional(v):
            t = t.removeprefix("std::optional<").removesuffix(">")
        return t

    def form_tag(self, v):
        """The form control, the three encodings and the annotation key. The
        encodings leave out an absent field only when nothing completes it
        (no default) and the model does not say it is written; a single
        record is written inside an element of its own name."""
        omit = ",omitempty" if v.optional and v.default is None and not v.written else ""
        xml = v.xml
        if v.single_record() and v.record.xml and ">" not in xml:
            xml = f"{xml}>{v.record.xml}"
        parts = [f'webform:"{v.form}{self.multiple(v)}"', f'json:"{v.json}{omit}"', f'plist:"{v.plist}{omit}"',
                 f'xml:"{xml}{omit}"', f'annotation:"{v.annotation}"']
        return " ".join(parts)

    def form_collections(self, op):
        """The form page's iterators, in argument order: (argument, whether
        it is held optional, whether the tag defaults of its field are
        applied first, its field's position)."""
        return [(a, self.form_optional(a), a.default is not None and not self.form_optional(a),
                 op.fields().index(a)) for a in op.collections()]

    def output_field(self, v):
        if v.held():
            # A stream's bytes, read while the call's scope is open.
            return "std::optional<std::vector<uint8_t>>"
        if v.collection:
            return f"{self.FRAME}::ScopedListField"
        if v.single_record():
            # The record's view of the call; none encodes as null.
            return f"std::shared_ptr<::{self.package}::{self.element_view(v)}>"
        if v.optional:
            return f"std::optional<{self.plain(v)}>"
        return self.plain(v)

    def call_args(self, op, prefix="in.", local=False):
        """The operation's arguments as a handler passes them: plain values
        from the input record, collections as the iterators made of them."""
        out = []
        for i, a in enumerate(op.arguments):
            if op.item and i == 0:
                out.append(f"{prefix}id")
            elif a.collection:
                out.append(a.param if local else f"{prefix}{a.param}_")
            else:
                out.append(f"{prefix}{a.name}")
        return ", ".join(out)

    def html_result(self, op, call):
        """Statements that call an operation with inputs for an HTML page and
        keep what the page shows (`result`) and the error (`err`): the
        value, the list, or (without result) the output record."""
        pad = " " * 8
        r = op.result
        if r is None:
            # The output record `out` is made before the arguments.
            return (f"{pad}out->outError = {call};\n"
                    f"{pad}rt::Element result(out);\n"
                    f"{pad}::base::Error err = out->outError;")
        if r.collection:
            return (f"{pad}{self.FRAME}::ListResult got = {call};\n"
                    f"{pad}rt::Element result = got.list ? rt::Element(got.list) : rt::Element();\n"
                    f"{pad}::base::Error err = std::move(got.err);")
        if r.single_record():
            return (f"{pad}auto got = {call};\n"
                    f"{pad}rt::Element result = got.view ? rt::Element(got.view) : rt::Element();\n"
                    f"{pad}::base::Error err = std::move(got.err);")
        if r.held():
            return (f"{pad}auto got = {call};\n"
                    f"{pad}rt::Element result = got.stream ? rt::Element(got.stream) : rt::Element();\n"
                    f"{pad}::base::Error err = std::move(got.err);")
        if r.optional:
            return (f"{pad}auto got = {call};\n"
                    f"{pad}rt::Element result = got.value ? rt::Element(*got.value) : rt::Element();\n"
                    f"{pad}::base::Error err = std::move(got.err);")
        # A plain value is shown typed, also the empty one beside a failure.
        return (f"{pad}auto got = {call};\n"
                f"{pad}rt::Element result(got.value ? std::move(*got.value) : {self.plain(r)}{{}});\n"
                f"{pad}::base::Error err = std::move(got.err);")

    def store(self, op, call, out="out."):
        """Statements that call the operation and keep its results in the
        output record (8 spaces deep)."""
        pad = " " * 8
        r = op.result
        if r is None:
            return f"{pad}{out}outError = {call};"
        if r.collection:
            return (f"{pad}{self.FRAME}::ListResult got = {call};\n"
                    f"{pad}{out}{r.name}.list = std::move(got.list);\n"
                    f"{pad}{out}outError = std::move(got.err);")
        if r.single_record():
            return (f"{pad}auto got = {call};\n"
                    f"{pad}{out}{r.name} = std::move(got.view);\n"
                    f"{pad}{out}outError = std::move(got.err);")
        if r.held():
            return f"{pad}{out}outError = frame::ReadDocument({call}, {out}{r.name});"
        keep = f"{out}{r.name} = std::move(got.value);" if r.optional else \
            f"if (got.value) {out}{r.name} = std::move(*got.value);"
        return (f"{pad}auto got = {call};\n"
                f"{pad}{keep}\n"
                f"{pad}{out}outError = std::move(got.err);")
