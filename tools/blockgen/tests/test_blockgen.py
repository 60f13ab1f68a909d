#!/usr/bin/env python3
"""The block generator's own checks: faults in the texts stop it at their
file and line, and its output does not depend on the run."""

import pathlib
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tools" / "blockgen"))
sys.path.insert(0, str(ROOT / "tools" / "modelgen"))

import blockgen  # noqa: E402
from marked import SchemaError  # noqa: E402

SCHEMA = ROOT / "model" / "specification"
TEXTS = ROOT / "model" / "editor" / "texts.yaml"


def generate_with(texts):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "texts.yaml"
        path.write_text(texts, encoding="utf-8")
        return blockgen.generate(SCHEMA, path, ROOT)


class Faults(unittest.TestCase):
    def test_missing_text_names_the_field_that_needs_it(self):
        texts = TEXTS.read_text(encoding="utf-8")
        cut = texts.replace("        placeholder: Untitled\n", "", 1)
        self.assertNotEqual(cut, texts)
        # Also take the name's label away: the first text the generator
        # misses is reported, with the line of the model's field.
        cut = cut.replace("        label: Name\n", "", 1)
        with self.assertRaises(SchemaError) as caught:
            generate_with(cut)
        message = str(caught.exception)
        self.assertRegex(message, r"^model/specification/events\.yaml:13: ")
        self.assertIn("records.Event.fields.name.label", message)

    def test_unused_text_is_reported_at_its_line(self):
        texts = TEXTS.read_text(encoding="utf-8")
        extra = texts.replace("      tool:\n", "      nickname:\n        label: Nickname\n      tool:\n", 1)
        line = extra.splitlines().index("        label: Nickname") + 1
        with self.assertRaises(SchemaError) as caught:
            generate_with(extra)
        self.assertTrue(str(caught.exception).endswith(
            f"texts.yaml:{line}: 'records.Event.fields.nickname.label' names nothing the documents show"),
            str(caught.exception))

    def test_kind_of_no_enumeration_is_unused(self):
        texts = TEXTS.read_text(encoding="utf-8")
        extra = texts.replace("    once: {category", "    twice: {category: Date and Time, short: Twice}\n"
                                                      "    once: {category", 1)
        with self.assertRaises(SchemaError) as caught:
            generate_with(extra)
        self.assertIn("'kinds.TriggerType.twice.category' names nothing", str(caught.exception))


class Output(unittest.TestCase):
    def test_two_runs_give_the_same_bytes(self):
        first = blockgen.generate(SCHEMA, TEXTS, ROOT)
        second = blockgen.generate(SCHEMA, TEXTS, ROOT)
        self.assertEqual(first, second)
        self.assertEqual(list(first), sorted(first))

    def test_trigger_footer_offers_nineteen_kinds(self):
        docs = blockgen.generate(SCHEMA, TEXTS, ROOT)
        footer = docs["gen/event-triggers-arraytrailing.block"]
        self.assertEqual(footer.count('name="event.triggers[@].type"'), 19)
        self.assertIn('value="cron">Add Cron Expression Trigger</button>', footer)
        self.assertNotIn('value="sample"', footer)
        self.assertNotIn('value="external assistant"', footer)


if __name__ == "__main__":
    unittest.main()
