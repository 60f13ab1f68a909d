"""Tests of the model generator: schema checks with their marks, determinism,
write-if-changed. Run by CTest (`modelgen`)."""

import os
import pathlib
import sys
import tempfile
import textwrap
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import apis  # noqa: E402
import modelgen  # noqa: E402
from marked import SchemaError  # noqa: E402
from reader import read_model  # noqa: E402

REPO = HERE.parent.parent.parent

GOOD = """\
enumerations:
  Colour:
    values: [red, green, {code: 4, text: "off"}]
  Kind:
    selects: Thing
    values:
      - {text: a, kind: ThingA}
      - {text: b, kind: ThingB}
scalars:
  Level: {repr: int64, text: decimal}
hooks:
  ThingIDDefault: {value: string}
records:
  Thing:
    xml: thing
    layers: [interface, wire]
    key: ID
    union: {by: Type, enum: Kind, default: a}
    common: [Type]
    fields:
      - {name: Type, type: Kind, json: type, plist: type}
      - {name: ID, type: string, json: iD, plist: ID, default: {hook: ThingIDDefault}}
      - {name: Shade, type: Colour, json: shade, plist: shade, default: "off"}
      - {name: Schedule, type: string, json: schedule, plist: schedule, default: "* * * * *"}
    kinds:
      a: [ID]
      b: [{field: Shade, default: green}]
"""


# Thing with scoped views: the record's and kind a's.
VIEWED = """\
    layers: [interface, wire, view]
    view: {annotation: thing, text: "thing:{id}", kinds: {a: {annotation: a, text: a}}}
"""

# A list with a default list of its items.
LIST_DEFAULT = """\
enumerations:
  E:
    values: [x]
records:
  R:
    layers: [interface]
    fields: [{name: D, type: E, shape: list, json: d, plist: d, default: [x]}]
"""

# A value of several types that each kind reads as one alternative.
SEVERAL = GOOD.replace("      a: [ID]", "      a: [ID, Both]").replace(
    "    kinds:", "      - {name: Both, type: H, shape: several, json: both, plist: both}\n    kinds:") + """\
externals:
  H: {header: h.h, of: [int64, time]}
"""

# A flattened union: its root, the unset states of its fields, a kind's own.
FLAT = """\
enumerations:
  K:
    values: [a, b]
records:
  F:
    layers: [inmemory, flatten]
    root: f
    union: {by: Type, enum: K, default: a}
    common: [Type, Name]
    fields:
      - {name: Type, type: K, json: type, plist: type}
      - {name: Name, type: string, shape: required, json: name, plist: name}
      - {name: Note, type: string, json: note, plist: note, unset: omitted}
    kinds:
      a: []
      b: [{field: Note, unset: omitted with default}]
"""


# What the interface model's records need of the layers: an enumeration
# that only gives its text, a record's own text, a required list of texts
# flattened by presence, a field that forms carry but flattening leaves out.
PANEL = """\
enumerations:
  Spacer:
    string only: true
    values: [space, flexiblespace]
records:
  Panel:
    xml: panel
    layers: [interface, inmemory, flatten, validator]
    root: panel
    string: Title
    fields:
      - {name: Title, type: string, shape: required, json: title, plist: title}
      - {name: Items, type: string, shape: required list, json: items, plist: items, unset: omitted}
      - {name: Note, type: string, json: note, plist: note, flatten: false}
      - {name: Size, type: int64, json: size, plist: size, unset: omitted}
"""


def assert_faults(test, model_of, cases):
    """Each (file text, file:line, start of message) stops reading at its line."""
    for text, where, message in cases:
        with test.subTest(where=where, message=message):
            with test.assertRaises(SchemaError) as caught:
                model_of(text)
            test.assertEqual(str(caught.exception.where), "model/" + where)
            test.assertTrue(caught.exception.message.startswith(message), caught.exception.message)


class SchemaTest(unittest.TestCase):
    def model_of(self, files):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = pathlib.Path(root, "model", name)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(textwrap.dedent(text))
            return read_model(pathlib.Path(root, "model"), root)

    def test_good_schema_keeps_texts_as_written(self):
        m = self.model_of({"good.yaml": GOOD})
        colour = m.enumerations["Colour"]
        self.assertEqual([(v.code, v.text, v.const) for v in colour.values],
                         [(1, "red", "kRed"), (2, "green", "kGreen"), (4, "off", "kOff")])
        self.assertEqual(colour.count, 4)
        thing = m.records["Thing"]
        self.assertEqual(thing.field("Schedule").default.value, "* * * * *")
        self.assertEqual(thing.field("Shade").default.value, "off")
        self.assertEqual(thing.kinds[1].fields[0].default.value, "green")

    def test_malformed_schemas_stop_at_their_line(self):
        def edit(old, new):
            self.assertIn(old, GOOD)
            return GOOD.replace(old, new)

        cases = [
            # (file text, file:line, start of message)
            ("enumerations:\n  Bad:\n    values: [a, a]\n", "x.yaml:3", "repeated text 'a'"),
            ("enumerations:\n  Bad:\n    values: [a]\n  Bad:\n    values: [b]\n", "x.yaml:4", "repeated key 'Bad'"),
            (GOOD + "scalars_again: {}\n", "x.yaml:28", "unknown key 'scalars_again'"),
            (edit("type: Colour", "type: Color"), "x.yaml:23", "unknown type 'Color'"),
            (edit("      b: [{field: Shade", "      b: [{field: Shadow"), "x.yaml:27", "kind 'b' names the missing field 'Shadow'"),
            (edit("      a: [ID]", "      c: [ID]"), "x.yaml:26", "kind 'c' is no text of Kind"),
            (edit("{hook: ThingIDDefault}", "{hook: ThingIdDefault}"), "x.yaml:22", "unknown hook 'ThingIdDefault'"),
            (edit('default: "* * * * *"', "default: * * * * *"), "x.yaml:24", "anchors and aliases"),
            (edit("json: shade", "json: iD"), "x.yaml:23", "repeated JSON name 'iD'"),
            (edit('default: "off"}', "default: blue}"), "x.yaml:23", "'blue' is no text of Colour"),
            (edit("default: a}", "default: c}"), "x.yaml:18", "'c' is no text of Kind"),
            (edit("    key: ID", "    key: Id"), "x.yaml:17", "key 'Id' is no field of Thing"),
            (edit("shade, plist: shade", "shade, plist: shade, shap: value"), "x.yaml:23", "unknown key 'shap'"),
            (edit("repr: int64, text: decimal", "repr: int64, text: shortest"), "x.yaml:10", "a scalar over int64"),
            (edit("kind: ThingB}", "kind: ThingB, cast: TypeB}"), "x.yaml:8", "cast TypeB is what the kind's name gives"),
            (edit("kind: ThingB}", "kind: OtherB}"), "x.yaml:8", "kind OtherB does not begin with Thing: name its cast"),
            (edit("kind: ThingB}", "scoped: ScopedB}"), "x.yaml:8", "a value names its scoped only with its kind"),
            ("records:\n  R:\n    layers: [interface]\n    fields:\n      - {name: X, type: string, json: x}\n",
             "x.yaml:5", "a field of R lacks 'plist'"),
            ("enumerations: [\n", "x.yaml:2", "expected the node content"),
            ("records:\n  R:\n    xml: r\n    codec: getters\n    layers: [interface]\n    fields:\n"
             "      - {name: X, type: string, shape: list, json: x, plist: x}\n", "x.yaml:4",
             "a record encoded through its getters"),
            ("records:\n  R:\n    codec: setters\n    layers: [interface]\n    fields: []\n", "x.yaml:3",
             "unknown codec 'setters'"),
            (LIST_DEFAULT.replace("[x]}", "x}"), "x.yaml:7", "a list defaults to a list of items"),
            (LIST_DEFAULT.replace("[x]}", "[x, y]}"), "x.yaml:7", "'y' is no text of E"),
            (LIST_DEFAULT.replace("shape: list, ", ""), "x.yaml:7", "only a list defaults to a list"),
            (SEVERAL, "x.yaml:27", "kind 'a' reads Both as one of int64, time"),
            (SEVERAL.replace("a: [ID, Both]", "a: [ID, {field: Both, read: string}]"), "x.yaml:27",
             "kind 'a' reads Both as one of int64, time"),
            (SEVERAL.replace("a: [ID, Both]", "a: [{field: ID, read: int64}]"), "x.yaml:27",
             "only a value of several types is read as an alternative"),
            (FLAT.replace("    root: f\n", ""), "x.yaml:5", "flattened record F lacks its 'root'"),
            (FLAT.replace("inmemory, flatten", "inmemory"), "x.yaml:7", "a root names a flattened tree"),
            (FLAT.replace("inmemory, flatten", "interface, flatten"), "x.yaml:5", "record F is flattened from its in-memory"),
            (FLAT.replace(", unset: omitted}", "}"), "x.yaml:13", "flattened field F.Note lacks its unset state"),
            (FLAT.replace("unset: omitted}", "unset: absent}"), "x.yaml:13", "unset is one of"),
            (FLAT.replace("name, plist: name}", "name, plist: name, unset: omitted}"), "x.yaml:12",
             "a required field always exists"),
            (FLAT.replace("plist: type}", "plist: type, unset: omitted}"), "x.yaml:11", "a kind field is omitted with default"),
            (FLAT.replace("field: Note, unset: omitted with default", "field: Note, unset: gone"), "x.yaml:16",
             "unset is one of"),
            (FLAT.replace(", default: a}", "}"), "x.yaml:8", "a flattened union names its default kind"),
            (edit("json: iD, plist: ID,", "json: iD, plist: ID, limits: {min: 1},"), "x.yaml:22",
             "min is no limit of the value field ID of type string"),
            (edit("      a: [ID]", "      a: [{field: ID, limits: {validator: IDCheck}}]"), "x.yaml:26",
             "unknown validator hook 'IDCheck'"),
            (edit("shade, plist: shade,", "shade, plist: shade, limits: {items: [2, 1]},"), "x.yaml:23",
             "items: 2 is above 1"),
            (GOOD + "validators:\n  IDCheck: {value: strin}\n", "x.yaml:29",
             "validator hook IDCheck needs the type of the value it checks"),
            (edit("    key: ID\n", "    key: ID\n    view: {annotation: thing, text: thing}\n"), "x.yaml:18",
             "the view text of Thing names its identifier"),
            (PANEL.replace("type: string, json: note", "type: Spacer, json: note"), "x.yaml:14",
             "nothing decodes Spacer"),
            (PANEL.replace("string: Title", "string: Note"), "x.yaml:10", "the text of Panel is a required text field"),
            (PANEL.replace("string: Title", "string: Size"), "x.yaml:10", "the text of Panel is a required text field"),
            (PANEL.replace(", unset: omitted}\n      - {name: Note", "}\n      - {name: Note"), "x.yaml:13",
             "flattened field Panel.Items lacks its unset state"),
            (PANEL.replace("flatten: false", "flatten: false, unset: omitted"), "x.yaml:14",
             "Panel.Note is left out of flattening: it takes no unset"),
            (PANEL.replace("inmemory, flatten, validator", "inmemory, validator").replace("    root: panel\n", "")
             .replace(", unset: omitted", ""), "x.yaml:13", "Panel is not flattened"),
            (edit("    layers: [interface, wire]\n", VIEWED), "x.yaml:28", "kind 'b' of Thing has no kind view"),
            (edit("    layers: [interface, wire]\n", VIEWED.replace("}}}", "}, b: {annotation: b, text: b}}}"))
             .replace('plist: schedule, default: "* * * * *"', "plist: schedule, shape: list").replace("a: [ID]", "a: [ID, Schedule]"),
             "x.yaml:27", "the list field Schedule is no part of the view of Thing kind 'a'"),
        ]
        assert_faults(self, lambda text: self.model_of({"x.yaml": text}), cases)

    def test_interface_model_additions_generate_their_code(self):
        m = self.model_of({"x.yaml": PANEL})
        text = {path: data.decode() for path, data in modelgen.render_all(m, "demo::specification")}
        enums = text["demo/specification/enumerations.h"]
        spacer = enums[enums.index("struct Spacer"):]
        self.assertIn("const std::string& String() const;", spacer)
        for absent in ("SetString", "AllStrings", "MarshalText", "UnmarshalPlist", "QK_NAMED_ONCE(Spacer"):
            self.assertNotIn(absent, spacer)
        # The record's text: declared in slot order, from the runtime's
        # text form, and the stored field itself.
        interfaces = text["demo/specification/interfaces.h"]
        self.assertIn("public virtual ::common::specification::runtime::link::Stringer {", interfaces)
        decls = [line.strip() for line in interfaces.splitlines() if line.strip().startswith("virtual")]
        self.assertEqual([d.split("(")[0].split()[-1] for d in decls], ["Items", "Note", "Size", "String", "Title"])
        records = text["demo/specification/inmemory/records_x.cpp"]
        self.assertIn("std::string Panel::String() const { return PrivateTitle; }", records)
        # Flattening: the list by presence, the note not at all, the size
        # keeps its position.
        flat = text["demo/specification/inmemory/flatten_x.cpp"]
        self.assertIn('flat::PlainValues(f, "items", PrivateItems, flat::kOmitted, 1);', flat)
        self.assertNotIn('"note"', flat)
        self.assertIn('flat::Value(f, "size", PrivateSize, flat::kOmitted, 3);', flat)

    def test_flattened_union_reads_its_states(self):
        f = self.model_of({"f.yaml": FLAT}).records["F"]
        self.assertEqual((f.root, f.field("Note").unset, f.kinds[1].fields[0].unset), ("f", "omitted", "omitted with default"))

    def test_validators_read_only_limited_fields(self):
        import cpp
        import layers
        text = GOOD.replace("layers: [interface, wire]", "layers: [interface, wire, validator]").replace(
            "shade, plist: shade,", "shade, plist: shade, limits: {},").replace(
            "      a: [ID]", "      a: [{field: ID, limits: {bytes: [1, 255], validator: IDCheck}}]") + \
            "validators:\n  IDCheck: {value: string}\n"
        m = self.model_of({"x.yaml": text})
        thing = m.records["Thing"]
        union, a, b = layers._validators_of(m, cpp.Cpp(m, "ns"), thing)
        # The union reads its kind (always) and then dispatches; Shade and
        # Schedule belong to no common list and are left to the kinds.
        self.assertEqual([c.getter for c in union.checks], ["Type"])
        self.assertEqual(union.dispatch[3], [("::ns::Kind::kA.code", "ThingA", "ValidateThingA"),
                                             ("::ns::Kind::kB.code", "ThingB", "ValidateThingB")])
        # A kind's own limits; a field without limits is never read.
        self.assertEqual([(c.getter, c.checks, c.hook) for c in a.checks],
                         [("ID", [("Length", "{v}, 1, 255")], "IDCheck")])
        self.assertEqual([(c.getter, c.checks) for c in b.checks], [("Shade", [("Zero", "{v}.code")])])

    def test_names_are_unique_across_files(self):
        with self.assertRaises(SchemaError) as caught:
            self.model_of({"a.yaml": "scalars:\n  Level: {repr: int64, text: decimal}\n",
                           "b.yaml": "\nenumerations:\n  Level:\n    values: [x]\n"})
        self.assertEqual(str(caught.exception),
                         "model/b.yaml:3: repeated name 'Level': already a scalar at model/a.yaml:2")


AREA = """\
records:
  Note:
    xml: note
    layers: [interface, wire, view, validator]
    fields:
      - {name: Text, type: string, json: text, plist: text}
    view: {annotation: note, text: note}
enumerations:
  Level:
    values: [low, high]
api:
  body: 4096
  apis:
    Board:
      options: {private: ""}
      operations:
        Notes:
          query: true
          result: {name: Notes, collection: Note}
        PinNotes:
          arguments:
            - {name: Board, type: string}
            - {name: Level, type: Level, optional: true}
            - {name: Items, collection: Note}
          result: {name: RequireReview, type: bool, optional: true}
          validator: {items: [1, -1]}
    KeepAlive:
      views: shared
      operations:
        Ping: {}
"""


def classic_area(operations):
    """AREA without a sentry, as the interface model's, with the board's
    further operations (YAML, indented by 12)."""
    text = AREA.replace("  body: 4096", "  body: 4096\n  sentry: false\n  suffix: UI\n  open: given")
    return text.replace("    KeepAlive:\n", textwrap.indent(textwrap.dedent(operations), " " * 8) + "    KeepAlive:\n")


class APISectionTest(unittest.TestCase):
    def model_of(self, text):
        return SchemaTest.model_of(self, {"x.yaml": text})

    def test_names_are_derived_by_the_rules(self):
        area = self.model_of(AREA).api
        self.assertEqual(area.body, 4096)
        board, keep = area.apis
        self.assertEqual((board.field, board.interface, board.sentry, board.scoped, board.impotent),
                         ("board", "BoardAPI", "boardAPISentry", "ScopedBoardAPI", "ScopedImpotentBoardAPI"))
        self.assertEqual((keep.field, keep.prefix, keep.path, keep.impotent_view()),
                         ("keepAlive", "keepalive", "keep-alive", "ScopedKeepAliveAPI"))
        notes, pin = board.operations
        self.assertEqual((notes.route, notes.patterns(), notes.methods(), notes.view(), notes.flat()),
                         ("board.notes", ["/board/notes"], ["GET"], "ScopedImpotentBoardAPI", "boardnotes"))
        self.assertEqual((pin.route, pin.patterns(), pin.methods(), pin.input_record(), pin.form_record(),
                          pin.output_record(), pin.handler(), pin.validator_name()),
                         ("board.pinnotes", ["/board/pin-notes", "/board/pin-notes:/{_onto}"], ["GET", "POST"],
                          "boardpinnotesInputUIVarient", "handleBoardPinNotesInput", "boardpinnotesOutput",
                          "HandleBoardPinNotes", "ValidateAPIBoardPinNotes"))
        result = pin.result
        self.assertEqual((result.json, result.plist, result.xml, result.form, result.annotation),
                         ("requireReview", "require review", "requirereview", "require review", "requirereview"))
        self.assertEqual(pin.arguments[2].xml, "items>note")
        self.assertEqual(pin.options, {"private": ""})
        # A path written out where the words do not split by the rule.
        written = self.model_of(AREA.replace("        PinNotes:\n", "        PinNotes:\n          path: pin\n"))
        self.assertEqual(written.api.apis[0].operations[1].patterns(), ["/board/pin", "/board/pin:/{_onto}"])
        self.assertEqual([o.name for o in board.slots()], ["Notes", "PinNotes"])
        # A listed result's form field shows one value per element.
        spell = apis.Spell(self.model_of(AREA), "x")
        self.assertIn('webform:"notes,multiple"', spell.tag(notes.result, output=True))
        self.assertIn('webform:"require review"', spell.tag(pin.result, output=True))

    def test_malformed_areas_stop_at_their_line(self):
        def edit(old, new):
            self.assertIn(old, AREA)
            return AREA.replace(old, new)

        cases = [
            (edit("  body: 4096", "  body: 0"), "x.yaml:12", "body must be a positive number"),
            (edit("  body: 4096", "  bodies: 4096"), "x.yaml:12", "unknown key 'bodies'"),
            (edit("          query: true\n", "          query: yes\n"), "x.yaml:18", "query must be true or false"),
            (edit("  body: 4096", "  body: 4096\n  package: API"), "x.yaml:13", "package 'API' is one lower-case word"),
            (edit("{name: Board, type: string}", "{name: Board, type: string, default: x}"), "x.yaml:22",
             "argument Board has a default but is never absent"),
            (edit("type: Level, optional: true}", "type: Level, optional: true, default: medium}"), "x.yaml:23",
             "'medium' is no text of Level"),
            (edit("type: Level, optional: true}", "type: Level, optional: true, default: {hook: XDefault}}"),
             "x.yaml:23", "unknown hook 'XDefault'"),
            (edit("Items, collection: Note}", "Items, collection: Note, optional: true, default: low}"), "x.yaml:24",
             "argument Items takes no fixed default"),
            (edit("type: bool, optional: true}", "type: bool, optional: true, release: true}"), "x.yaml:25",
             "only a single record result comes with a release function"),
            (edit("type: bool, optional: true}", "type: bool, optional: true, default: \"true\"}"), "x.yaml:25",
             "only an argument has a default"),
            (edit("type: Level, optional", "type: Levels, optional"), "x.yaml:23", "unknown type 'Levels'"),
            (edit("      views: shared", "      views: both"), "x.yaml:28", "views is shared or split"),
            (edit("        Ping: {}", "        Ping: {}\n        ping: {}"), "x.yaml:31", "operation 'ping' begins"),
            (AREA + "    Keepalive:\n      operations:\n        Ping: {}\n", "x.yaml:33",
             "repeated route 'keepalive.ping'"),
            (edit("          result: {name: Notes, collection: Note}\n", ""), "x.yaml:17", "query Notes has no result"),
            (edit("        Ping: {}", "        Ping: {validator: {}}"), "x.yaml:30",
             "operation Ping has no collection or enumeration argument"),
            (edit("  body: 4096", "  body: 4096\n  sentry: maybe"), "x.yaml:13", "sentry must be true or false"),
            (edit("  body: 4096", "  body: 4096\n  web: false\n  split_web: 2"), "x.yaml:14",
             "split_web splits the route table's source"),
            (edit("  body: 4096", "  body: 4096\n  split_web: 1"), "x.yaml:13", "split_web is the number of sources"),
            (edit("  body: 4096", "  body: 4096\n  suffix: ui"), "x.yaml:13", "suffix 'ui' is a capitalised word"),
            (edit("  body: 4096", "  body: 4096\n  open: later"), "x.yaml:13", "open is given or child"),
            (edit("          query: true\n", "          query: true\n          readonly: true\n"), "x.yaml:19",
             "query Notes is read-only already"),
            (edit("{name: RequireReview, type: bool", "{name: RequireReview, type: files"), "x.yaml:25",
             "a file tree is an argument"),
            (edit("{name: Board, type: string}", "{name: Board, type: stream}"), "x.yaml:22", "a stream is a result"),
            (edit("{name: RequireReview, type: bool", "{name: RequireReview, type: stream"), "x.yaml:25",
             "a stream result names the media type of its document"),
            (edit("{name: RequireReview, type: bool", "{name: RequireReview, media: text/plain, type: bool"),
             "x.yaml:25", "only a stream result has a media type"),
            (edit("{name: Board, type: string}", "{name: Board, collection: files}"), "x.yaml:22",
             "'files' is a single value"),
            (edit("          query: true\n", "          query: true\n          patterns: [/b, /a]\n"), "x.yaml:19",
             "the patterns of Notes are not in byte order"),
            (edit("          query: true\n", "          query: true\n          patterns: [b]\n"), "x.yaml:19",
             "patterns are paths"),
            (edit("        Ping: {}", "        Ping: {patterns: [/ping]}"), "x.yaml:30", "only a query writes its patterns out"),
            (edit("          query: true\n", "          query: true\n          item: true\n"), "x.yaml:19",
             "query Notes acts on no item"),
            (edit("        Ping: {}", "        Ping: {item: true}"), "x.yaml:30",
             "action Ping on one item takes its identifier first"),
            (edit("          result: {name: Notes, collection: Note}\n",
                  "          result: {name: Notes, collection: Note}\n          patterns: [/n]\n          links: keyed\n"),
             "x.yaml:21", "query Notes writes its patterns out"),
            (edit("Items, collection: Note}", "Items, collection: Note, shape: list}"), "x.yaml:24",
             "unknown key 'shape'"),
            (edit("validator: {items: [1, -1]}", "validator: {items: [1, -1], header: a/v.h}"), "x.yaml:26",
             "a validator written by hand has its own limits"),
            (edit("      views: shared", "      views: shared\n      path: Keep_Alive"), "x.yaml:29",
             "path 'Keep_Alive' is lower-case words"),
            (edit("          validator: {items", "          derive: [Items, Board]\n          validator: {items"),
             "x.yaml:26", "derive lists the collection arguments of PinNotes once each"),
            (edit("  body: 4096", "  body: 4096\n  failure_profile: sometimes"), "x.yaml:13",
             "failure_profile must be true or false"),
            (edit("          result: {name: Notes, collection: Note}\n",
                  "          result: {name: Notes, collection: Note}\n          links: keyed\n"), "x.yaml:20",
             "collection board.notes lists Note, which has no link shape"),
            (edit("  body: 4096", "  body: 4096\n  links:\n    Note: {lists: {tags: Tag}}"), "x.yaml:14",
             "record 'Tag' has no link shape"),
            (edit("  body: 4096", "  body: 4096\n  links:\n    Note: {records: {reply: Note}}"), "x.yaml:14",
             "the link shape of Note leads back to it"),
            (edit("          result: {name: RequireReview, type: bool, optional: true}\n",
                  "          result: {name: RequireReview, type: bool, optional: true}\n          links: keyed\n"),
             "x.yaml:26", "only a query that lists records links into them"),
        ]
        assert_faults(self, self.model_of, cases)

    def test_an_area_completes_and_hands_out_records_and_views(self):
        text = AREA.replace("  body: 4096", "  body: 4096\n  package: api\n  web: false") + textwrap.dedent("""\
            hooks:
              BoardDefault: {value: string}
        """)
        text = text.replace("            - {name: Board, type: string}\n",
                            "            - {name: Board, type: string, optional: true, default: {hook: BoardDefault}}\n"
                            "            - {name: Pinned, type: Note, optional: true}\n"
                            "            - {name: Level2, type: Level, optional: true, default: high}\n")
        text = text.replace("    KeepAlive:\n", "    Shelf:\n      operations:\n        Top:\n          query: true\n"
                            "          result: {name: Top, type: Note, optional: true, release: true}\n"
                            "    KeepAlive:\n")
        model = self.model_of(text)
        import apis
        import layers
        # The frame is written to the area's own folder, without the web side.
        paths = [o.path for o in layers.outputs(model, "demo::specification")]
        self.assertIn("demo/specification/api/api.h", paths)
        self.assertIn("demo/specification/api/api.cpp", paths)
        self.assertNotIn("demo/specification/api/web.h", paths)
        board, shelf, keep = model.api.apis
        # A sub-API of queries only hands out its read-only view in both records.
        self.assertEqual((board.mutating_view(), shelf.mutating_view(), keep.mutating_view()),
                         ("ScopedBoardAPI", "ScopedImpotentShelfAPI", "ScopedKeepAliveAPI"))
        s = apis.Spell(model, "demo::specification")
        pin = board.operations[1]
        self.assertEqual([a.name for a in pin.expanded()], ["Pinned", "Items"])
        # The view takes what may be absent; the implementation the completed value.
        self.assertEqual(s.params(pin), "const std::optional<std::string>& board, "
                         "std::shared_ptr<::demo::specification::Note> pinned, "
                         "const std::optional<::demo::specification::Level>& level2, "
                         "const std::optional<::demo::specification::Level>& level, "
                         "std::shared_ptr<::common::specification::runtime::Iterator> items")
        self.assertEqual(s.impl_params(pin), "const ::base::Context& ctx, const std::string& board, "
                         "std::shared_ptr<::demo::specification::Note> pinned, "
                         "const ::demo::specification::Level& level2, "
                         "const std::optional<::demo::specification::Level>& level, "
                         "std::shared_ptr<::common::specification::runtime::Iterator> items")
        self.assertEqual(s.fixed_default(pin.arguments[2]), "::demo::specification::Level::kHigh")
        top = shelf.operations[0]
        self.assertEqual(s.impl_result(top), "::common::specification::runtime::frame::Lent<::demo::specification::Note>")
        self.assertEqual(s.view_result(top),
                         "::common::specification::runtime::frame::Viewed<::demo::specification::ScopedNote>")
        # A record argument is its own element; a record result names it.
        pinned = pin.arguments[1]
        self.assertEqual((pinned.xml, top.result.xml), ("pinned", "top>note"))
        self.assertEqual(s.input_field(pinned), "std::shared_ptr<::demo::specification::privateNote>")
        self.assertEqual(s.output_field(top.result), "std::shared_ptr<::demo::specification::ScopedNote>")
        # A refused call gives the empty value of a plain result, and nothing
        # for an optional one, a list or a record with its release function.
        self.assertEqual(s.refused(pin, "err"), "{{}, err}")
        self.assertEqual(s.refused(top, "err"), "{{}, {}, err}")
        self.assertEqual(s.refused(board.operations[0], "err"), "{{}, err}")
        plain = self.model_of(AREA.replace("result: {name: RequireReview, type: bool, optional: true}",
                                           "result: {name: RequireReview, type: bool}"))
        self.assertEqual(apis.Spell(plain, "x").refused(plain.api.apis[0].operations[1], "err"), "{bool{}, err}")
        source = dict(modelgen.render_all(model, "demo::specification"))["demo/specification/api/api.cpp"].decode()
        self.assertIn("if (got.release) s.DeferUnlock(std::move(got.release));", source)
        self.assertIn('frame::Complete(s.Context(), board, BoardDefault, "BoardDefault")', source)
        self.assertIn("frame::Prepare(s, {frame::Expandable(pinned), frame::Expandable(items)}", source)

    def test_an_area_without_sentry_has_read_only_actions_streams_and_file_trees(self):
        text = AREA.replace("  body: 4096", "  body: 4096\n  sentry: false\n  suffix: UI\n  open: given\n  web: false")
        text = text.replace("    KeepAlive:\n", textwrap.indent(textwrap.dedent("""\
                Export:
                  readonly: true
                  arguments: [{name: Ids, collection: string, optional: true}]
                  result: {name: Document, type: stream, media: application/x-plist}
                  validator: {}
                ShowLevel:
                  arguments: [{name: Level, type: Level, optional: true, default: low}]
                  validator: {}
                Load:
                  arguments: [{name: Files, type: files}, {name: Fresh, type: bool, optional: true}]
            """), " " * 8) + "    KeepAlive:\n")
        model = self.model_of(text)
        board, keep = model.api.apis
        self.assertEqual((board.field, board.interface, board.scoped, board.impotent),
                         ("board", "BoardUI", "ScopedBoardUI", "ScopedImpotentBoardUI"))
        notes, pin, export, show, load = board.operations
        # A read-only action is on the read-only view, with an action's routes.
        self.assertEqual([op.view() for op in (notes, export, show)],
                         ["ScopedImpotentBoardUI", "ScopedImpotentBoardUI", "ScopedBoardUI"])
        self.assertEqual(export.patterns(), ["/board/export", "/board/export:/{_onto}"])
        self.assertEqual(keep.mutating_view(), "ScopedKeepAliveUI")
        s = apis.Spell(model, "demo::specification")
        self.assertEqual((s.impl_result(export), s.view_result(export)),
                         ("::common::specification::runtime::frame::Streamed",
                          "::common::specification::runtime::frame::Reading"))
        self.assertEqual(s.refused(export, "err"), "{{}, err}")
        # A file tree is expanded like a collection; an optional flag stays optional.
        self.assertEqual([a.name for a in load.expanded()], ["Files"])
        self.assertEqual(s.impl_params(load), "const ::base::Context& ctx, std::shared_ptr<::common::webform::FS> files, "
                         "const std::optional<bool>& fresh")
        # A generated validator takes what it checks: the collections and the
        # enumerations never absent by then (not PinNotes' optional Level).
        self.assertEqual(s.validator_params(show), "const ::base::Context& ctx, ::demo::specification::Level level")
        self.assertEqual([a.name for a in pin.checked()], ["Items"])
        self.assertEqual((show.report_path(), pin.report_path()), ("show level", "pin notes"))
        written = dict(modelgen.render_all(model, "demo::specification"))
        header, source = (written["demo/specification/" + n].decode() for n in ("api.h", "api.cpp"))
        self.assertNotIn("APISentry", header)
        self.assertNotIn("NewAPIWithSentry", header)
        self.assertIn("::base::Result<std::shared_ptr<API>> NewAPI(std::shared_ptr<BoardUI> board", header)
        self.assertIn("return frame::ReadInScope(s, scope->api->board->Export(s.Context(), ids));", source)
        self.assertIn("if (level.code == 0) reports.push_back(validation::NewReport(\"\", validation::ErrZeroConstraint));",
                      source)
        self.assertIn('return validation::EmbedReports("show level", std::move(reports));', source)
        self.assertIn("frame::Prepare(s, {frame::Expandable(files)}, nullptr);", source)
        # A sub-API without a path segment; an item's patterns end with its id;
        # a query's written patterns are its own.
        text = text.replace("      options: {private: \"\"}\n", "      options: {private: \"\"}\n      path: \"\"\n")
        text = text.replace("        Load:\n", "        Load:\n          item: true\n")
        text = text.replace("arguments: [{name: Files, type: files}", "arguments: [{name: Id, type: string}, {name: Files, type: files}")
        text = text.replace("          result: {name: Notes, collection: Note}\n",
                            "          result: {name: Notes, collection: Note}\n          patterns: [/notes, \"/{$}\"]\n")
        routed = self.model_of(text).api.apis[0].operations
        self.assertEqual([op.patterns() for op in (routed[0], routed[1], routed[4])],
                         [["/notes", "/{$}"], ["/pin-notes", "/pin-notes:/{_onto}"],
                          ["/load/{id}", "/load:/{_onto}/{id}"]])
        # New's scope is opened on the context as given.
        self.assertEqual(source.count("frame::OpenedScope opened = openOn(ctx, "), 2)
        self.assertNotIn("frame::OpenScope(", source)

    def test_the_web_side_of_items_documents_files_and_read_only_actions(self):
        text = classic_area("""\
            Export:
              readonly: true
              arguments: [{name: Ids, collection: string, optional: true}]
              result: {name: Document, type: stream, media: application/x-plist}
            Close:
              item: true
              arguments: [{name: Id, type: string}, {name: Save, type: bool, optional: true}]
            Load:
              arguments: [{name: Files, type: files}]
            """)
        model = self.model_of(text)
        export, close, load = model.api.apis[0].operations[2:]
        self.assertEqual((close.api_record(), close.body_record(), [a.name for a in close.fields()]),
                         ("closeInputAPIVarient", "closeInputAPIVarient", ["Save"]))
        self.assertEqual((export.body_record(), [a.name for a in export.fields()]), ("boardexportInputUIVarient", ["Ids"]))
        s = apis.Spell(model, "demo::specification")
        self.assertEqual(s.call_args(close), "in.id, in.Save")
        self.assertEqual(s.output_field(export.result), "std::optional<std::vector<uint8_t>>")
        self.assertEqual(s.input_field(load.arguments[0]), "std::shared_ptr<::common::webform::FS>")
        written = dict(modelgen.render_all(model, "demo::specification"))
        header, source = (written["demo/specification/" + n].decode() for n in ("web.h", "web.cpp"))
        # The item's identifier: never encoded in the body's own part, named
        # by "id" in the API body and copied over as decoded.
        self.assertIn("struct boardcloseInputUIVarient {\n  // The item acted on: never encoded, set by the handler.\n"
                      "  std::string id;\n  std::optional<bool> Save;", header)
        self.assertIn("struct closeInputAPIVarient : boardcloseInputUIVarient {\n  std::string Id;\n};", header)
        self.assertIn("QK_RECORD(closeInputAPIVarient, QK_BASE(boardcloseInputUIVarient),", header)
        self.assertIn("QK_FIELD(Id, \"json:\\\"id\\\" plist:\\\"id\\\"", header)
        self.assertIn("  closeInputAPIVarient in;\n", source)
        self.assertIn("  in.id = in.Id;  // as decoded: the path is not read\n", source)
        self.assertIn("view.Board.Close(in.id, in.Save)", source)
        self.assertIn('in->id = QK_TRY(ParameterString(parameter, r, "id"));', source)
        # A read-only action answers in the read-only scope, its document read there.
        api_handler = source[source.index("void WebInterface::HandleBoardExportAPI("):]
        self.assertIn("api->ApplyImpotently(", api_handler[:api_handler.index("FinishAPI")])
        self.assertIn("out.outError = frame::ReadDocument(view.Board.Export(in.ids_), out.Document);", source)

    def test_action_pages_take_their_shape_from_the_route(self):
        text = classic_area("""\
            Export:
              readonly: true
              arguments: [{name: Ids, collection: string, optional: true}]
              result: {name: Document, type: stream, media: application/x-plist}
            Pick:
              readonly: true
              affects: board.notes
              arguments: [{name: Ids, collection: string, optional: true}]
            Drop:
              item: true
              intent: 3
              affects: board.notes
              arguments: [{name: Id, type: string}]
            Edit:
              item: true
              intent: 1
              affects: board.notes
              arguments: [{name: Id, type: string}]
            Clear: {}
            """)
        ops = self.model_of(text).api.apis[0].operations
        shapes = {op.name: (op.form_intent(), op.runs_on_any_method(), op.names_item()) for op in ops if not op.query}
        self.assertEqual(shapes, {
            "PinNotes": ("kTransform", False, False),
            "Export": ("kImpotent", True, False),  # hands out a document: a link downloads it
            "Pick": ("kImpotent", False, False),
            "Drop": ("kDestroy", False, False),  # the item is gone: the view names none
            "Edit": ("kCreate", False, True),
            "Clear": ("kTransform", False, False),
        })
        source = dict(modelgen.render_all(self.model_of(text), "demo::specification"))["demo/specification/web.cpp"]
        source = source.decode()
        page = lambda name: source[source.index(f"void WebInterface::HandleBoard{name}("):][:2500]
        self.assertIn('.id = "boardedit-" + in->id', page("Edit"))
        self.assertIn('SetLinkUniqueParameter("id", in->id)', page("Edit"))
        self.assertNotIn("SetLinkUniqueParameter", page("Drop"))
        self.assertIn('.cancel = "board.notes",\n', page("Drop"))
        self.assertIn('SetLinkNext("board.notes")', page("Drop"))
        self.assertIn('AppendAttachment("document", got.stream, false, "application/x-plist")', page("Export"))
        self.assertNotIn('r.method != "POST"', page("Export"))
        self.assertIn('r.method != "POST"', page("Pick"))
        self.assertIn("RequirePost", page("Clear"))
        self.assertIn("RefuseCrossSitePost(r)", source)

    def test_listing_routes_link_into_their_records(self):
        text = AREA.replace("  body: 4096", "  body: 4096\n  links:\n"
                            "    Note: {fields: true, lists: {tags: keyed plain}}")
        text = text.replace("          result: {name: Notes, collection: Note}\n",
                            "          result: {name: Notes, collection: Note}\n          links: keyed\n")
        notes = self.model_of(text).api.apis[0].operations[0]
        # A keyed nested list adds its element; byte order puts the field
        # link after the lists.
        self.assertEqual(notes.patterns(), [
            "/board/notes",
            "/board/notes/{_range}",
            "/board/notes/{_range}/{_unique}",
            "/board/notes/{_range}/{_unique}/tags/{_unique_tags__range}",
            "/board/notes/{_range}/{_unique}/tags/{_unique_tags__range}/{_unique_tags__unique}",
            "/board/notes/{_range}/{_unique}/{_unique__field}",
        ])
        unkeyed = self.model_of(text.replace("links: keyed", "links: unkeyed")).api.apis[0].operations[0]
        self.assertEqual(unkeyed.patterns(), ["/board/notes", "/board/notes/{_range}"])
        # The schedule's own: "log.recent" and the counts of the deep ones.
        model = read_model(REPO / "model" / "specification", REPO)
        ops = {op.route: op for a in model.api.apis for op in a.operations}
        self.assertEqual(ops["log.recent"].patterns(), [
            "/log/recent", "/log/recent/{_range}", "/log/recent/{_range}/{_unique}",
            "/log/recent/{_range}/{_unique}/attributes/{_unique_attributes__range}",
            "/log/recent/{_range}/{_unique}/{_unique__field}"])
        self.assertEqual([len(ops[r].patterns()) for r in ("eventstore.events", "scheduler.active", "scheduler.pending",
                                                           "domainstore.domains", "client.ethernetaddresses")],
                         [40, 41, 57, 3, 1])
        self.assertEqual(sum(len(op.patterns()) for op in ops.values()), 402)

    def test_an_area_generates_its_frame_beside_the_records(self):
        import layers
        model = self.model_of(AREA)
        paths = [o.path for o in layers.outputs(model, "demo::specification")]
        for name in ("api.h", "api.cpp", "web.h", "web.cpp"):
            self.assertIn("demo/specification/" + name, paths)
        self.assertNotIn("demo/specification/api.h",
                         [o.path for o in layers.outputs(self.model_of(GOOD), "demo::specification")])
        # A split table: the records' reflection in a source of its own, the
        # handlers of consecutive routes in the others, the table in the first.
        split = self.model_of(AREA.replace("  body: 4096", "  body: 4096\n  split_web: 2"))
        self.assertEqual([o.path for o in layers.outputs(split, "demo::specification") if "/web" in o.path],
                         ["demo/specification/web.h", "demo/specification/web.cpp", "demo/specification/web_2.cpp",
                          "demo/specification/web_records.cpp"])
        written = dict(modelgen.render_all(split, "demo::specification"))
        first, second, records = (written["demo/specification/" + n].decode()
                                  for n in ("web.cpp", "web_2.cpp", "web_records.cpp"))
        whole = dict(modelgen.render_all(model, "demo::specification"))["demo/specification/web.cpp"].decode()
        self.assertIn("QK_DEFINE_RECORD(boardpinnotesOutput)", records)
        self.assertIn("::base::Error boardpinnotesInputUIVarient::derive_()", records)
        self.assertNotIn("WebInterface::", records)
        for part in (first, second):
            self.assertNotIn("QK_DEFINE_RECORD", part)
        self.assertIn("void WebInterface::HandleBoardPinNotesAPI(", first)
        self.assertIn("void WebInterface::HandleKeepAlivePingAPI(", second)
        self.assertIn("WebInterface::WebInterface(", first)
        self.assertIn("NewWebInterface(", first)
        self.assertNotIn("WebInterface::WebInterface(", second)
        self.assertNotIn("NewWebInterface(", second)
        for piece in ("QK_DEFINE_RECORD(boardpinnotesOutput)", "WebInterface::WebInterface(",
                      "void WebInterface::HandleKeepAlivePingAPI("):
            self.assertIn(piece, whole)


# The descent groups of the interface model"s views: (record, part"s link
# name) -> the parameter names that lead the link walk into the part, in
# the order they are tested.
UI_DESCENT = {
    ("AdjustableTrigger", "form"): ["form__field", "form__field__range"],
    ("AuthenticationState", "messages"): ["messages__range"],
    ("CheckForUpdates", "action"): [
        "action__field", "action__field__range", "action_form__field", "action_form__field__range",
    ],
    ("CheckForUpdates", "locale"): ["locale__range"],
    ("Editor", "items"): [
        "items__field", "items__field__range", "items__range", "items_buttonbar__field",
        "items_buttonbar__field__range", "items_buttonbar_form__field", "items_buttonbar_form__field__range",
        "items_leading__field", "items_leading_form__field", "items_leading_form__field__range", "items_menu__field",
        "items_menu__field__range", "items_menu_form__field", "items_menu_form__field__range", "items_popup__field",
        "items_popup__field__range", "items_popup_form__field", "items_popup_form__field__range",
        "items_submit__field", "items_submit__field__range", "items_trailing__field", "items_trailing_form__field",
        "items_trailing_form__field__range",
    ],
    ("Editor", "window"): [
        "window__field", "window_menus__field", "window_menus__field__range", "window_menus_menu__field",
        "window_menus_menu__field__range", "window_menus_menu_form__field", "window_menus_menu_form__field__range",
        "window_prompt__field", "window_prompt__field__range", "window_prompt_options__field",
        "window_prompt_options__field__range", "window_prompt_options_form__field",
        "window_prompt_options_form__field__range", "window_toolbar__field", "window_toolbar__field__range",
        "window_undoables__field", "window_undoables__field__range", "window_undoables_redoables__field",
        "window_undoables_redoables_form__field", "window_undoables_redoables_form__field__range",
        "window_undoables_undoables__field", "window_undoables_undoables_form__field",
        "window_undoables_undoables_form__field__range",
    ],
    ("EditorItem", "accept"): ["accept__range"],
    ("EditorItem", "buttonbar"): [
        "buttonbar__field", "buttonbar__field__range", "buttonbar__range", "buttonbar_form__field",
        "buttonbar_form__field__range",
    ],
    ("EditorItem", "group"): ["group__range"],
    ("EditorItem", "leading"): ["leading__field", "leading_form__field", "leading_form__field__range"],
    ("EditorItem", "menu"): [
        "menu__field", "menu__field__range", "menu__range", "menu_form__field", "menu_form__field__range",
    ],
    ("EditorItem", "popup"): [
        "popup__field", "popup__field__range", "popup__range", "popup_form__field", "popup_form__field__range",
    ],
    ("EditorItem", "submit"): ["submit__field", "submit__field__range"],
    ("EditorItem", "suggestions"): ["suggestions__range"],
    ("EditorItem", "trailing"): ["trailing__field", "trailing_form__field", "trailing_form__field__range"],
    ("EditorMargin", "form"): ["form__field", "form__field__range"],
    ("Form", "inputs"): ["inputs__range"],
    ("Item", "adjust"): ["adjust__field", "adjust_form__field", "adjust_form__field__range"],
    ("Item", "form"): ["form__field", "form__field__range"],
    ("Item", "locale"): ["locale__range"],
    ("Item", "menu"): [
        "menu__field", "menu__field__range", "menu__range", "menu_form__field", "menu_form__field__range",
    ],
    ("Item", "prompt"): ["prompt__field", "prompt__field__range", "prompt_form__field", "prompt_form__field__range"],
    ("Item", "setname"): ["setname__field", "setname__field__range"],
    ("Item", "toggleenabled"): ["toggleenabled__field", "toggleenabled__field__range"],
    ("Items", "items"): [
        "items__field", "items__field__range", "items__range", "items_adjust__field", "items_adjust_form__field",
        "items_adjust_form__field__range", "items_form__field", "items_form__field__range", "items_menu__field",
        "items_menu__field__range", "items_menu_form__field", "items_menu_form__field__range", "items_prompt__field",
        "items_prompt__field__range", "items_prompt_form__field", "items_prompt_form__field__range",
        "items_setname__field", "items_setname__field__range", "items_toggleenabled__field",
        "items_toggleenabled__field__range",
    ],
    ("Items", "menu"): [
        "menu__field", "menu__field__range", "menu__range", "menu_form__field", "menu_form__field__range",
    ],
    ("MenuItem", "form"): ["form__field", "form__field__range"],
    ("MenuItem", "locale"): ["locale__range"],
    ("MenuItem", "possibletext"): ["possibletext__range"],
    ("MenuItem", "subitems"): [
        "subitems__field", "subitems__field__range", "subitems__range", "subitems_form__field",
        "subitems_form__field__range",
    ],
    ("Menus", "allowedtoolbaritems"): ["allowedtoolbaritems__range"],
    ("Menus", "defaulttoolbaritems"): ["defaulttoolbaritems__range"],
    ("Menus", "menu"): [
        "menu__field", "menu__field__range", "menu__range", "menu_form__field", "menu_form__field__range",
    ],
    ("NotifyPeriod", "form"): ["form__field", "form__field__range"],
    ("NotifyPeriod", "locale"): ["locale__range"],
    ("Notifying", "locale"): ["locale__range"],
    ("Notifying", "menu"): [
        "menu__field", "menu__field__range", "menu__range", "menu_form__field", "menu_form__field__range",
    ],
    ("Prompt", "options"): [
        "options__field", "options__field__range", "options__range", "options_form__field",
        "options_form__field__range",
    ],
    ("ToolbarState", "items"): ["items__range"],
    ("Undoable", "form"): ["form__field", "form__field__range"],
    ("Undoables", "redoables"): [
        "redoables__field", "redoables__range", "redoables_form__field", "redoables_form__field__range",
    ],
    ("Undoables", "undoables"): [
        "undoables__field", "undoables__range", "undoables_form__field", "undoables_form__field__range",
    ],
    ("Window", "menus"): [
        "menus__field", "menus__field__range", "menus_menu__field", "menus_menu__field__range",
        "menus_menu_form__field", "menus_menu_form__field__range",
    ],
    ("Window", "prompt"): [
        "prompt__field", "prompt__field__range", "prompt_options__field", "prompt_options__field__range",
        "prompt_options_form__field", "prompt_options_form__field__range",
    ],
    ("Window", "toolbar"): ["toolbar__field", "toolbar__field__range"],
    ("Window", "undoables"): [
        "undoables__field", "undoables__field__range", "undoables_redoables__field",
        "undoables_redoables_form__field", "undoables_redoables_form__field__range", "undoables_undoables__field",
        "undoables_undoables_form__field", "undoables_undoables_form__field__range",
    ],
}


# AREA with a codex: written texts, an about node and a grouping.
CODEX = AREA.replace("    fields:\n      - {name: Text, type: string, json: text, plist: text}",
                     "    abstract: a note on the board\n    fields:\n"
                     "      - {name: Text, type: string, json: text, plist: body text, label: Text,"
                     " discussion: \"two\\nlines\"}").replace(
    "        PinNotes:\n", "        PinNotes:\n          label: Pin-Notes\n") + """\
codex:
  about: {board: Board}
  groupings:
    Pinned Note: [Text, Pinned At]
"""


class CodexTest(unittest.TestCase):
    def model_of(self, text):
        return SchemaTest.model_of(self, {"x.yaml": text})

    def test_labels_follow_names_and_written_texts(self):
        import codex
        m = self.model_of(CODEX)
        got = [(e.tree, "/".join(e.path), e.tag, e.text) for e in codex.entries(m)]
        self.assertEqual(got, [
            ("about", "board", "label", "Board"),
            ("", "level", "label", "Level"),
            ("", "level/choice/low", "label", "Low"),
            ("", "level/choice/high", "label", "High"),
            ("", "note", "abstract", "a note on the board"),
            ("", "note", "label", "Note"),
            ("", "note/text", "discussion", "two\nlines"),
            ("", "note/text", "label", "Text"),  # written: the key's words would say "Body Text"
            ("", "pinnednote", "label", "Pinned Note"),
            ("", "pinnednote/text", "label", "Text"),
            ("", "pinnednote/pinnedat", "label", "Pinned At"),
            ("", "board", "label", "Board"),
            ("", "keepalive", "label", "Keep Alive"),
            ("", "board.notes", "label", "Notes"),  # a view: no response
            ("", "board.pinnotes", "label", "Pin-Notes"),
            ("", "board.pinnotes/parameter/board", "label", "Board"),
            ("", "board.pinnotes/parameter/level", "label", "Level"),
            ("", "board.pinnotes/parameter/items", "label", "Items"),
            ("", "board.pinnotes/response/requirereview", "label", "Require Review"),
            ("", "keepalive.ping", "label", "Ping"),
        ])
        text = {path: data.decode() for path, data in modelgen.render_all(m, "demo")}
        self.assertIn("NewCodex(", text["demo/annotation.h"])
        self.assertIn('"two\\x0a"', text["demo/annotation.cpp"])  # the line feed kept
        # Without a codex section the layer writes nothing.
        self.assertNotIn("demo/annotation.h", dict(modelgen.render_all(self.model_of(AREA), "demo")))

    def test_malformed_codexes_stop_at_their_line(self):
        cases = [
            (CODEX.replace("label: Text,", "label: Words,"), "x.yaml:7", "label 'Words' does not name note/text"),
            (CODEX.replace("label: Pin-Notes", "label: Pin Note"), "x.yaml:22",
             "label 'Pin Note' does not name board.pinnotes"),
            (CODEX.replace("Pinned Note:", "Note:"), "x.yaml:36", "note has two labels: the first from model/x.yaml:2"),
            (CODEX.replace("abstract: a note on the board", "abstract: ''"), "x.yaml:5", "the abstract of record Note is empty"),
            (CODEX.replace("  about:", "  abut:"), "x.yaml:34", "unknown key 'abut' in section 'codex'"),
            (CODEX + "codex: {}\n", "x.yaml:37", "repeated key 'codex'"),
        ]
        assert_faults(self, self.model_of, cases)

    def test_the_interface_model_codex(self):
        import codex
        entries = codex.entries(read_model(REPO / "model" / "ui", REPO))
        self.assertEqual(len(entries), 526)
        self.assertEqual(sum(e.tree == "about" for e in entries), 1)
        self.assertEqual(sorted({e.tag for e in entries}), ["abstract", "discussion", "label"])


class ModelTest(unittest.TestCase):
    def test_the_schedule_model_is_complete(self):
        m = read_model(REPO / "model" / "specification", REPO)
        self.assertEqual(len(m.enumerations), 45)
        self.assertEqual(len(m.scalars), 12)
        self.assertEqual(len(m.hooks), 42)
        self.assertEqual(len(m.validators), 36)
        records = {"Event", "ActiveEvent", "EventHistory", "Domain", "QueuedTrigger", "QueuedWarning",
                   "NotificationContextValue", "Assistant", "AuthorisationRight", "External", "ResourceLimits",
                   "EnvironmentVariable", "ExternalCriterion", "Sample", "SampleCriterion", "CronExpression",
                   "LogMessage", "LogAttribute", "ProcessSignature", "ApplicationDescription", "Geolocation",
                   "PowerSourceFilter", "PowerSource", "Socket", "SSL", "URLOptions", "Source"}
        self.assertLessEqual(records, set(m.records))
        # Names by the encoding rules, with the overrides the schema writes.
        from schema import tag
        cases = [
            ("Event", "UniqueID", 'json:"uniqueID,omitempty" plist:"unique ID,omitempty" xml:"uniqueid,omitempty" '
                                  'webform:"unique ID" annotation:"uniqueid"'),
            ("Event", "Triggers", 'json:"triggers,omitempty" plist:"triggers,omitempty" '
                                  'xml:"triggers>trigger,omitempty" webform:"triggers,multiple" annotation:"triggers"'),
            ("Event", "Criteria", 'json:"criteria,omitempty" plist:"criteria,omitempty" '
                                  'xml:"criteria>criteria,omitempty" webform:"criteria" annotation:"criteria"'),
            ("Event", "Behaviours", 'json:"behaviours,omitempty" plist:"behaviours,omitempty" '
                                    'xml:"behaviours,omitempty" webform:"behaviours,multiple" annotation:"behaviours"'),
            ("Event", "AccessRights", 'json:"accessRights" plist:"access rights" xml:"accessrights" webform:"-" '
                                      'annotation:"accessrights"'),
            ("ResourceLimits", "CPUTime", 'json:"cpuTime,omitempty" plist:"CPU time,omitempty" '
                                          'xml:"cputime,omitempty" webform:"CPU time" annotation:"cputime"'),
            ("Socket", "URLs", 'json:"uRLs,omitempty" plist:"URLs,omitempty" xml:"urls,omitempty" '
                               'webform:"URLs,multiple" annotation:"urls"'),
            ("Domain", "SourceId", 'json:"sourceId,omitempty" plist:"source id,omitempty" xml:"sourceid,omitempty" '
                                   'webform:"source id" annotation:"sourceid"'),
            ("QueuedWarning", "Context", 'json:"context,omitempty" plist:"context,omitempty" '
                                         'xml:"context>notificationcontextvalue,omitempty" '
                                         'webform:"context,multiple" annotation:"context"'),
        ]
        for record, field, want in cases:
            self.assertEqual(tag(m, m.records[record].field(field)), want, f"{record}.{field}")
        # Every kind of a union names a text of its enumeration, and every
        # text of a kind-selecting enumeration is a kind of its record.
        for e in m.enumerations.values():
            if e.selects in m.records:
                kinds = {k.text for k in m.records[e.selects].kinds}
                self.assertEqual(kinds, {v.text for v in e.values}, e.name)


    def test_the_interface_model_is_complete(self):
        m = read_model(REPO / "model" / "ui", REPO)
        self.assertEqual(len(m.enumerations), 13)
        self.assertEqual([e.name for e in m.enumerations.values() if e.string_only], ["ToolbarIdentity"])
        self.assertEqual(len(m.records), 26)
        self.assertEqual(list(m.hooks), [
            "AdjustableTriggerFormDefault", "CheckForUpdatesActionDefault", "EditorWindowDefault",
            "EditorItemLeadingDefault", "EditorItemTrailingDefault", "UndoableFormDefault", "WindowMenusDefault",
            "WindowUndoablesDefault", "WindowStateDefault"])
        self.assertEqual(sorted(r.name for r in m.records.values() if r.key == "Id"),
                         ["Editor", "EditorItem", "Item", "MenuItem", "Notifying", "Prompt", "Undoable", "Window"])
        self.assertEqual({r.name: r.string for r in m.records.values() if r.string},
                         {"About": "ProductName", "Input": "Name", "Item": "Name", "MenuItem": "Text",
                          "Notifying": "Title", "Undoable": "Name", "Window": "Title"})
        self.assertEqual(sum(not f.flatten for r in m.records.values() for f in r.fields), 33)
        from schema import tag
        self.assertEqual(tag(m, m.records["Item"].field("Locale")),
                         'json:"locale,omitempty" plist:"locale,omitempty" xml:"locale,omitempty" '
                         'webform:"locale,multiple" annotation:"locale"')
        self.assertEqual(tag(m, m.records["Items"].field("Items_")),
                         'json:"items" plist:"items" xml:"items>item" webform:"items,multiple" annotation:"items"')

    def test_the_interface_model_api_and_views(self):
        import views
        m = read_model(REPO / "model" / "ui", REPO)
        (classic,) = m.api.apis
        ops = classic.operations
        self.assertEqual((len(ops), m.api.sentry, classic.interface, classic.field), (82, False, "ClassicUI", "classic"))
        self.assertEqual([len([op for op in ops if test(op)]) for test in
                          (lambda op: op.query, lambda op: op.readonly, lambda op: not op.impotent())], [15, 5, 62])
        self.assertEqual([op.name for op in ops[:3]], ["ImportScheduleExtensions", "MainWindow", "Items"])
        self.assertEqual(ops[-1].route, "classic.editorcancelprompt")
        self.assertEqual(sorted(op.validator_name() for op in ops if op.validator), sorted(
            "ValidateAPIClassic" + n for n in (
                "MainWindowSetToolbarState", "SetWindowOrder", "ItemsShowCollection", "ItemsCut", "ItemsDuplicate",
                "ItemsDelete", "EventStoreDuplicate", "EventStoreDelete", "Authenticate", "ItemsSelect", "ItemsCopy",
                "ItemsExport")))
        by_name = {op.name: op for op in ops}
        self.assertEqual([a.name for a in by_name["MainWindowSetToolbarState"].checked()], ["Items", "Style"])
        self.assertEqual(by_name["ItemsShowCollection"].report_path(), "items show collection")
        # Ten record views released with the request; AdjustableTrigger's record is not.
        self.assertEqual(sum(bool(op.result and op.result.release) for op in ops), 10)
        self.assertFalse(by_name["AdjustableTrigger"].result.release)
        v = views.Views(m, "ui::specification")
        accessors = [a for r in v.records() for a in v.accessors(r)]
        self.assertEqual(len(v.records()), 26)
        self.assertEqual([sum(1 for a in accessors if test(a)) for test in (
            lambda a: a.kind == "nested", lambda a: a.kind == "list" and a.item_view,
            lambda a: a.kind == "list" and not a.item_view)], [20, 21, 6])
        words = {(a.link, a.select) for a in accessors if a.kind != "plain"}
        for pair in (("toggleenabled", "toggle-enabled"), ("popup", "pop-up"), ("possibletext", "possible-text"),
                     ("allowedtoolbaritems", "allowed-toolbar-items"), ("setname", "set-name")):
            self.assertIn(pair, words)
        # The getters that cannot share their record's name keep it in the view.
        self.assertIn("Items", [a.name for a in v.accessors(m.records["Items"])])
        groups = {(r.name, p.link): list(p.parameters) for r in v.records() for p in v.parts(r) if p.parameters}
        self.assertEqual(groups, UI_DESCENT)
        # The route table: every route's patterns in byte order, the views'
        # written out, the actions' derived (an item's with its id).
        patterns = [p for op in ops for p in op.patterns()]
        self.assertEqual(len(patterns), 193)
        self.assertTrue(all(op.patterns() == sorted(op.patterns(), key=str.encode) for op in ops))
        self.assertEqual(by_name["Items"].patterns()[-2:], ["/{$}", "/{_field}"])
        self.assertEqual(len(by_name["Editor"].patterns()), 14)
        self.assertEqual(by_name["EditorClose"].patterns(), ["/editor-close/{id}", "/editor-close:/{_onto}/{id}"])
        self.assertEqual(by_name["ItemsTriggerOndemand"].patterns(),
                         ["/items-trigger-ondemand", "/items-trigger-ondemand:/{_onto}"])
        self.assertEqual(sum(op.item for op in ops), 19)
        from collections import Counter
        self.assertEqual(Counter(op.intent for op in ops if not op.query), Counter({2: 50, 0: 12, 3: 3, 1: 2}))
        self.assertEqual(sum(bool(op.affects) for op in ops), 61)
        self.assertEqual(by_name["ItemsDelete"].affects, "classic.items")
        self.assertEqual(sum(op.options.get("private") == "" for op in ops), 82)
        self.assertEqual(sorted(op.name for op in ops if op.options.get("right") == "universal"),
                         ["NotifyingCancel", "NotifyingPostpone", "StatusItemsCancelNotifying",
                          "StatusItemsPostponeNotifying"])
        # Groups are tested in the byte order of their link names.
        self.assertEqual([p.link for p in v.parts(m.records["MenuItem"])], ["form", "locale", "possibletext", "subitems"])

    def test_link_parameters_walk_the_parts(self):
        from schema import part_parameters
        m = read_model(REPO / "model" / "specification", REPO)

        def names(record, field):
            r = m.records[record]
            part = next(p for p in r.view.parts if p.field == field)
            return part_parameters(m, r, part)

        def pairs(*paths):
            return [n for p in paths for n in (p + "__field", p + "__field__range")]

        actions = ["actions__field", "actions__field__range", "actions__range"] + pairs(
            "actions_applicationdescription", "actions_external", "actions_filter", "actions_process",
            "actions_sample", "actions_sample_external")
        criteria = pairs("criteria", "criteria_conditions", "criteria_conditions_external", "criteria_conditions_filter",
                         "criteria_conditions_processes", "criteria_conditions_sample",
                         "criteria_conditions_sample_external")
        triggers = ["triggers__field", "triggers__field__range", "triggers__range"] + pairs(
            "triggers_filter", "triggers_process", "triggers_sample", "triggers_sample_external")
        self.assertEqual(names("Event", "Actions"), actions)
        self.assertEqual(names("Event", "Criteria"), criteria)
        self.assertEqual(names("Event", "Triggers"), triggers)
        self.assertEqual(names("Event", "AccessRights"), ["accessrights__range"])
        self.assertEqual(names("Domain", "ContentRights"), ["contentrights__range"])
        self.assertEqual(len(names("ActiveEvent", "Event")), 40)
        self.assertEqual(len(names("QueuedTrigger", "Trigger")), 10)
        self.assertEqual(len(names("QueuedWarning", "Action")), 14)
        self.assertEqual(names("QueuedWarning", "Context"), ["context__range"])
        self.assertEqual(names("External", "SoftResourceLimits"), [])
        self.assertEqual(names("Socket", "SSL"), ["ssl__field", "ssl__field__range"])
        self.assertIn("event_actions_sample_external__field__range", names("ActiveEvent", "Event"))


# Menu items nest in themselves; a form holds a list, a margin only a form.
NESTED = """\
records:
  Input:
    layers: [interface, view]
    fields: [{name: Name, type: string, json: name, plist: name}]
    view: {annotation: input, text: input}
  Form:
    layers: [interface, view]
    fields: [{name: Inputs, type: Input, shape: records, json: inputs, plist: inputs}]
    view: {annotation: form, text: form, parts: [{field: Inputs, select: inputs}]}
  Margin:
    layers: [interface, view]
    fields: [{name: Form, type: Form, shape: record, json: form, plist: form}]
    view: {annotation: margin, text: margin, parts: [{field: Form, select: form}]}
  Item:
    layers: [interface, view]
    fields:
      - {name: Form, type: Form, shape: record, json: form, plist: form}
      - {name: Texts, type: string, shape: list, json: texts, plist: texts}
      - {name: Subitems, type: Item, shape: records, json: subitems, plist: subitems}
    view:
      annotation: item
      text: item
      parts:
        - {field: Form, select: form}
        - {field: Texts, select: texts}
        - {field: Subitems, select: subitems}
  Editor:
    layers: [interface, view]
    fields:
      - {name: Leading, type: Margin, shape: record, json: leading, plist: leading}
      - {name: Menu, type: Item, shape: records, json: menu, plist: menu}
    view:
      annotation: editor
      text: editor
      parts:
        - {field: Leading, select: leading}
        - {field: Menu, select: menu}
"""


class LinkParametersTest(unittest.TestCase):
    def test_a_kind_on_the_path_is_not_expanded_again(self):
        from schema import part_parameters
        m = SchemaTest.model_of(self, {"x.yaml": NESTED})

        def names(record, field):
            r = m.records[record]
            return part_parameters(m, r, next(p for p in r.view.parts if p.field == field))

        item_list = ["menu__field", "menu__field__range", "menu__range", "menu_form__field", "menu_form__field__range"]
        self.assertEqual(names("Editor", "Menu"), item_list)
        self.assertEqual(names("Item", "Subitems"), [n.replace("menu", "subitems") for n in item_list])
        # A margin holds no list: no page of its fields.
        self.assertEqual(names("Editor", "Leading"), ["leading__field", "leading_form__field", "leading_form__field__range"])
        self.assertEqual(names("Item", "Texts"), ["texts__range"])
        self.assertEqual(names("Form", "Inputs"), ["inputs__range"])


# The build's generated tree (CTest names it): the schedule model as the
# build's own run of the generator wrote it, another process than this one.
BUILT = os.environ.get("MODELGEN_BUILT_TREE")


class GeneratorTest(unittest.TestCase):
    """The schedule model generated once for the class, into out."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = pathlib.Path(cls.tmp.name)
        cls.status = cls.run_generator(cls.out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @staticmethod
    def run_generator(out, *extra):
        return modelgen.main(["--schema", str(REPO / "model" / "specification"), "--root", str(REPO), "--package", "specification",
                              "--out", str(out), *extra])

    def written(self):
        return sorted(p.relative_to(self.out) for p in self.out.rglob("*") if p.is_file())

    def test_output_is_deterministic_and_rewritten_only_when_changed(self):
        self.assertEqual(self.status, 0)
        files = self.written()
        self.assertIn(pathlib.Path("specification/enumerations.h"), files)
        # Another run's bytes: the build's, from a process of its own (its
        # hash seed, its order of sets), or else this process's again.
        with tempfile.TemporaryDirectory() as again:
            other = pathlib.Path(BUILT) if BUILT else pathlib.Path(again)
            if not BUILT:
                self.assertEqual(self.run_generator(other), 0)
                self.assertEqual(sorted(p.relative_to(other) for p in other.rglob("*") if p.is_file()), files)
            for rel in files:
                self.assertTrue(pathlib.Path(other, rel).is_file(), f"{rel} is missing from {other}")
                self.assertEqual(pathlib.Path(self.out, rel).read_bytes(), pathlib.Path(other, rel).read_bytes(),
                                 f"{rel} differs from {other}'s (a build older than the generator's sources?)")
        # A run over unchanged files leaves them alone, and rewrites one
        # whose bytes changed.
        old = pathlib.Path(self.out, "specification/enumerations.h")
        kept = old.read_bytes()
        os.utime(old, (1, 1))
        stale = pathlib.Path(self.out, "specification/enumerations.cpp")
        fresh = stale.read_bytes()
        stale.write_text("stale")
        self.assertEqual(self.run_generator(self.out), 0)
        self.assertEqual(old.stat().st_mtime, 1)
        self.assertEqual(old.read_bytes(), kept)
        self.assertEqual(stale.read_bytes(), fresh)
        self.assertEqual(self.written(), files)

    def test_listed_files_are_the_written_files(self):
        import contextlib
        import io
        self.assertEqual(self.status, 0)
        written = [str(p) for p in self.written()]
        listed = io.StringIO()
        with contextlib.redirect_stdout(listed):
            self.assertEqual(self.run_generator(self.out, "--list"), 0)
        # A source that a unit compiles is listed with its unit, which
        # is listed itself and includes it.
        paths, parts = [], []
        for line in listed.getvalue().splitlines():
            path, _, unit = line.partition(" (in ")
            paths.append(path)
            if unit:
                parts.append((path, unit.removesuffix(")")))
        self.assertEqual(sorted(paths), written)
        self.assertTrue(parts)
        for path, unit in parts:
            self.assertIn(unit, paths)
            self.assertIn(f'#include "{path}"', pathlib.Path(self.out, unit).read_text())

    def test_schema_fault_is_reported_as_file_and_line(self):
        with tempfile.TemporaryDirectory() as root:
            pathlib.Path(root, "model").mkdir()
            pathlib.Path(root, "model", "bad.yaml").write_text("scalars:\n  X: {repr: int32, text: decimal}\n")
            import contextlib
            import io
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                status = modelgen.main(["--schema", f"{root}/model", "--root", root, "--package", "p", "--check"])
            self.assertEqual(status, 1)
            self.assertEqual(err.getvalue(), "model/bad.yaml:2: unknown representation 'int32' (known: int64, double, bool, string)\n")


GOLDEN = HERE.parent / "testdata" / "golden"
# The layers the golden files hold: the wire and in-memory records share
# their templates, so a change meant for one must leave the other's bytes.
GOLDEN_LAYERS = ("specification/wire", "specification/inmemory/records")


class GoldenTest(unittest.TestCase):
    """The wire and in-memory output of a small schema, compared byte for
    byte with the committed files. After a deliberate change, rewrite them
    with MODELGEN_UPDATE_GOLDEN=1 and review the diff."""

    def test_wire_and_inmemory_output_match_the_golden_files(self):
        expected_dir = GOLDEN / "expected"
        with tempfile.TemporaryDirectory() as out:
            status = modelgen.main(["--schema", str(GOLDEN / "schema"), "--root", str(REPO), "--package",
                                    "specification", "--out", out])
            self.assertEqual(status, 0)
            made = {str(p.relative_to(out)): p.read_bytes() for p in pathlib.Path(out).rglob("*")
                    if p.is_file() and str(p.relative_to(out)).startswith(GOLDEN_LAYERS)}
        if os.environ.get("MODELGEN_UPDATE_GOLDEN"):
            for rel, data in made.items():
                modelgen.write_if_changed(expected_dir / rel, data)
        expected = {str(p.relative_to(expected_dir)): p.read_bytes() for p in expected_dir.rglob("*") if p.is_file()}
        self.assertEqual(sorted(made), sorted(expected))
        import difflib
        for rel in sorted(made):
            if made[rel] != expected[rel]:
                diff = difflib.unified_diff(expected[rel].decode().splitlines(), made[rel].decode().splitlines(),
                                            f"expected/{rel}", f"generated/{rel}", lineterm="")
                self.fail(f"{rel} differs from its golden file:\n" + "\n".join(list(diff)[:60]))


if __name__ == "__main__":
    unittest.main()
