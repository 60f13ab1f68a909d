"""C++ spellings of the model for the record layers' templates.

Inside the generated classes every model type is written fully qualified
(`::specification::Latitude`): a getter named like a type (`Latitude`, `SSL`,
`Encoding`, `Event`) hides the type for the rest of its class.
"""

from reading import BUILTINS


class GenerationError(Exception):
    """A schema construct that a layer cannot write (yet)."""


class Op:
    """One getter of a record interface, as a kind or the union sees it.
    A value of several types is read as the alternative `read` (the kind's)."""

    def __init__(self, cpp, field, default, read=None):
        self.name = field.name
        self.field = field
        self.default = default
        self.shape = field.shape
        self.ctx = field.shape in ("list", "required list", "record", "records")
        self.read = read
        self.got = cpp.value(read) if read else cpp.got(field)
        self.member = "Private" + field.name
        # The holder's getter of the alternative (Time, Int, PowerHealth, ...).
        self.alternative = {"time": "Time", "int64": "Int"}.get(read, read)


class Cpp:
    """The spellings of one model in one package, handed to the templates."""

    def __init__(self, model, package):
        self.model = model
        self.ns = "::" + package

    # Types ------------------------------------------------------------------

    def value(self, type_name):
        """The C++ type of one value of a schema type."""
        m = self.model
        if type_name in BUILTINS:
            return BUILTINS[type_name] if type_name != "time" else "::base::Time"
        if type_name in m.enumerations or type_name in m.scalars:
            return f"{self.ns}::{type_name}"
        if type_name in m.records:
            return f"{self.ns}::{m.records[type_name].interface}"
        if type_name in m.externals:
            return f"{self.ns}::{type_name}"
        raise GenerationError(f"unknown type {type_name}")

    def wire(self, type_name):
        return f"{self.ns}::private{type_name}"

    def record_name(self, record):
        """The concrete record's own name (the wire record's)."""
        return "private" + record.name

    def view_name(self, record, kind):
        """A kind view's name (the wire kind view's)."""
        return kind.value.wire

    def got(self, field):
        return got_type(self.model, field, self.ns)

    def member(self, field):
        """The wire record's member that holds the field."""
        s = field.shape
        v = self.value(field.type)
        if s == "value":
            return f"std::optional<{v}>"
        if s == "required":
            return v
        if s == "list":
            return f"std::optional<std::vector<{v}>>"
        if s == "required list":
            return f"::specification::RequiredList<{v}>"
        if s == "record":
            return f"std::shared_ptr<{self.wire(field.type)}>"
        if s == "records":
            return f"std::optional<std::vector<std::shared_ptr<{self.wire(field.type)}>>>"
        if s == "several":
            return f"std::shared_ptr<{v}>"
        raise GenerationError(f"no wire member for the shape {s!r} of {field.name}")

    def hook_type(self, hook):
        if hook.shape == "collection":
            return f"{self.ns}::Collection"
        if hook.shape == "record":
            return f"std::shared_ptr<{self.value(hook.value)}>"
        return self.value(hook.value)

    def constant(self, field, text):
        """A C++ expression of a fixed default of the field's type."""
        m = self.model
        t = field.type
        if field.shape in ("list", "required list") and isinstance(text, list):
            items = ", ".join(self.item_constant(field, item) for item in text)
            return f"std::vector<{self.value(t)}>{{{items}}}"
        if field.shape not in ("value", "required"):
            raise GenerationError(f"a fixed default of the {field.shape} field {field.name}")
        return self.item_constant(field, text)

    def item_constant(self, field, text):
        m = self.model
        t = field.type
        if t in m.enumerations:
            v = m.enumerations[t].by_text(text)
            return f"{self.ns}::{t}::{v.const}"
        base = m.scalars[t].repr if t in m.scalars else t
        if base == "bool":
            lit = text
        elif base == "int64":
            lit = f"int64_t{{{text}}}"
        elif base == "double":
            lit = text
        elif base == "string":
            lit = "std::string(" + c_string(text) + ")"
        else:
            raise GenerationError(f"a fixed default of the {t} field {field.name}")
        if t in m.scalars:
            return f"{self.ns}::{t}({lit})"
        return lit

    def case_label(self, record, value):
        """The case label of a union's kind: its enumeration's named
        constant, not a bare code."""
        return f"{self.ns}::{record.union['enum'].name}::{value.const}.code"

    # Interfaces -------------------------------------------------------------

    def union_fields(self, record):
        """The fields every kind shares (all fields of a plain record)."""
        if record.union:
            return [f for f in record.fields if f.name in record.common]
        return list(record.fields)

    def kind_fields(self, record, kind):
        """A kind's own fields, in the kind's order, with their defaults and
        the alternative read of a value of several types."""
        out = []
        for kf in kind.fields:
            f = record.field(kf.field)
            if f.name in record.common:
                continue
            out.append((f, kf.default if kf.default is not None else f.default, kf.read))
        return out

    def member_fields(self, record):
        """The wire record's members: every field in schema order."""
        return list(record.fields)

    def ops(self, record):
        return [Op(self, f, f.default) for f in self.union_fields(record)]

    def kind_ops(self, record, kind):
        return [Op(self, f, d, read) for f, d, read in self.kind_fields(record, kind)]

    def uses_record_helpers(self, records):
        """Whether the records' bodies call the support code's list, nested
        record and hook helpers (another model names them in its own)."""
        return any(f.shape != "value" and f.shape != "required" or f.default.kind == "hook"
                   for r in records for f in r.fields)

    def expands(self, type_name, seen=None):
        """Whether ExpandDefaults_ of a record of this type can fill anything:
        a default it stores, here or in a record it holds."""
        seen = set() if seen is None else seen
        seen.add(type_name)
        r = self.model.records[type_name]
        defaults = [f.default for f in r.fields] + [kf.default for k in r.kinds for kf in k.fields if kf.default]
        if any(d.kind == "new" or (d.kind in ("fixed", "hook") and d.expand) for d in defaults):
            return True
        return any(f.type not in seen and self.expands(f.type, seen)
                   for f in r.fields if f.shape in ("record", "records"))

    def view_kinds(self, record):
        """The kinds that have a kind interface (and, on wire unions, a kind view)."""
        return [k for k in record.kinds if k.value.kind]

    def expanded_kinds(self, record):
        """The kinds whose own fields the expansion visits."""
        return [k for k in record.kinds if self.kind_ops(record, k)]

    def getter_decl(self, op, suffix):
        params = "const ::base::Context& ctx" if op.ctx else ""
        return (op.name, f"Got<{op.got}> {op.name}({params}) const{suffix};")

    def interface_decls(self, record):
        """The declarations of a record interface, in slot order."""
        decls = [self.getter_decl(op, " = 0") for op in self.ops(record)]
        if record.union:
            name = self.dispatch(record)
            decls.append((name, f"virtual std::shared_ptr<{self.ns}::{record.interface}> {name}() const = 0;"))
        if record.string:
            decls.append(("String", "virtual std::string String() const override = 0;"))
        return [text if text.startswith("virtual") else "virtual " + text for _, text in sort_decls(decls)]

    def kind_decls(self, record, kind):
        decls = [self.getter_decl(op, " = 0") for op in self.kind_ops(record, kind)]
        return ["virtual " + text for _, text in sort_decls(decls)]

    def wire_decls(self, record):
        """The wire record's getters (and its kind dispatch), in slot order."""
        decls = [self.getter_decl(op, " override") for op in self.ops(record)]
        if record.union:
            name = self.dispatch(record)
            decls.append((name, f"std::shared_ptr<{self.ns}::{record.interface}> {name}() const override;"))
        if record.string:
            decls.append(("String", "std::string String() const override;"))
        return [text for _, text in sort_decls(decls)]

    def dispatch(self, record):
        """The name of the kind operation: Type_ (Source_ for the sample)."""
        return record.union["by"] + "_"

    def by_field(self, record):
        return record.field(record.union["by"])


class InMemoryCpp(Cpp):
    """The in-memory records' spellings: nested records are the in-memory
    records of namespace inmemory, values of several types its holders
    (the wire holder privateAmbiguousX is inmemory::AmbiguousX)."""

    def __init__(self, model, package):
        super().__init__(model, package)
        self.inmemory = self.ns + "::inmemory"

    def wire(self, type_name):
        return f"{self.inmemory}::{type_name}"

    def value(self, type_name):
        if type_name in self.model.externals and type_name.startswith("private"):
            return f"{self.inmemory}::{type_name[len('private'):]}"
        return super().value(type_name)

    def member(self, field):
        if always_present(field):
            return f"::specification::RequiredList<std::shared_ptr<{self.wire(field.type)}>>"
        return super().member(field)

    def ops(self, record):
        # A list of records that is always present reads like a required list.
        ops = super().ops(record)
        for op in ops:
            if always_present(op.field):
                op.shape = "required list"
        return ops

    def record_name(self, record):
        return record.name

    def view_name(self, record, kind):
        """cronExpressionConditionalSingleCronExpression: the record's name
        with a lower-case initial, "Conditional", the kind interface's name."""
        return record.name[0].lower() + record.name[1:] + "Conditional" + kind.value.kind

    def settable(self, record):
        """The fields Set takes, in field order: the fields every kind
        shares, but for the record's key and fields marked set: false."""
        return [f for f in self.union_fields(record) if f.set and f.name != record.key]

    def set_param(self, field):
        """The type of Set's argument for the field: the member's type, an
        optional one for required lists (absent = not given), a reference
        for required values."""
        if field.shape == "required":
            return f"const {self.value(field.type)}&"
        if field.shape == "required list":
            return f"std::optional<std::vector<{self.value(field.type)}>>"
        if always_present(field):
            return super().member(field)
        return self.member(field)

    def set_call(self, field):
        """How Set stores one argument (record.h's SetOptional and kin)."""
        if field.shape == "required":
            return "SetRequired"
        if field.shape == "required list" or always_present(field):
            return "SetRequiredList"
        return "SetOptional"


def always_present(field):
    """A list of records that is written also when absent (JSON null)."""
    return field.shape == "records" and field.presence == "always"


def got_type(model, field, ns="::specification"):
    """What a getter of the field gives, inside Got<...>."""
    s = field.shape
    if s in ("list", "required list", "records"):
        return f"{ns}::Collection"
    t = field.type
    if s == "record":
        return f"std::shared_ptr<{ns}::{model.records[t].interface}>"
    if t in BUILTINS:
        return BUILTINS[t] if t != "time" else "::base::Time"
    return f"{ns}::{t}"


def sort_decls(decls):
    """Operation order: byte order of the names (capitals first, so that
    UniqueID comes before UniqueIdentifier and Type before Type_)."""
    return sorted(decls, key=lambda d: d[0].encode())


def c_string(text):
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\x{ord(ch):02x}\"\"")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)
