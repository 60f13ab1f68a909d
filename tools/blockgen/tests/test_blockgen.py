#!/usr/bin/env python3
"""The block generator's own checks: faults in the texts stop it at their
file and line, and its output does not depend on the run."""

import functools
import os
import pathlib
import re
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
TASKS = ROOT / "model" / "editor" / "tasks.yaml"


def generate_with(texts=None, tasks=None):
    with tempfile.TemporaryDirectory() as tmp:
        texts_path, tasks_path = TEXTS, TASKS
        if texts is not None:
            texts_path = pathlib.Path(tmp) / "texts.yaml"
            texts_path.write_text(texts, encoding="utf-8")
        if tasks is not None:
            tasks_path = pathlib.Path(tmp) / "tasks.yaml"
            tasks_path.write_text(tasks, encoding="utf-8")
        return blockgen.generate(SCHEMA, texts_path, ROOT, tasks_path)


@functools.cache
def documents():
    """The documents of the checkout's own files, generated once for the
    tests that only read them."""
    return generate_with()


# The build's documents (CTest names their folder): what the build's own run
# of the generator wrote, another process than this one.
BUILT = os.environ.get("BLOCKGEN_BUILT_TREE")


def line_of(text, needle):
    return text.splitlines().index(needle) + 1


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


class TaskFaults(unittest.TestCase):
    def test_unknown_part_and_field_stop_at_their_line(self):
        tasks = TASKS.read_text(encoding="utf-8")
        row = "  - {id: url-once, action: url, trigger: once, group: Network}"
        cases = [
            (tasks.replace(row, row.replace("trigger: once", "trigger: twice")), row.replace("trigger: once", "trigger: twice"),
             "has no trigger 'twice'"),
            (tasks.replace("    record: {type: sleep, seconds: 3600}", "    record: {type: sleep, secs: 3600}"),
             "    record: {type: sleep, secs: 3600}", "Action of this kind has no field 'secs'"),
        ]
        for text, needle, message in cases:
            with self.subTest(message):
                with self.assertRaises(SchemaError) as caught:
                    generate_with(tasks=text)
                self.assertIn(f"tasks.yaml:{line_of(text, needle)}: ", str(caught.exception))
                self.assertIn(message, str(caught.exception))

    def test_unused_part_is_reported_at_its_line(self):
        tasks = TASKS.read_text(encoding="utf-8")
        extra = tasks.replace("  log-out:\n    title: Log out\n",
                              "  restart:\n    title: Restart\n    description: Restarts.\n    record: {type: restart}\n"
                              "  log-out:\n    title: Log out\n", 1)
        self.assertNotEqual(extra, tasks)
        with self.assertRaises(SchemaError) as caught:
            generate_with(tasks=extra)
        self.assertTrue(str(caught.exception).endswith(
            f"tasks.yaml:{line_of(extra, '  restart:')}: action 'restart' is part of no task"), str(caught.exception))


class Output(unittest.TestCase):
    def test_two_runs_give_the_same_bytes(self):
        first = documents()
        # Another run's: the build's, from a process of its own (its hash
        # seed, its order of sets), or else this process's again.
        if BUILT:
            second = {}
            for name in first:
                path = pathlib.Path(BUILT, name)
                self.assertTrue(path.is_file(), f"{name} is missing from {BUILT}")
                second[name] = path.read_bytes().decode("utf-8")
        else:
            second = generate_with()
        self.assertEqual(sorted(second), sorted(first))
        self.assertEqual([name for name in first if first[name] != second[name]], [],
                         f"documents that differ from {BUILT or 'a second run'}'s"
                         + (" (a build older than the generator's sources?)" if BUILT else ""))
        self.assertEqual(list(first), sorted(first))
        self.assertEqual(len(first), 94 + 282)

    def test_task_pins_its_program_by_digest(self):
        docs = documents()
        header = docs["assistant/legacy-rsync-daily.block"].split("---\n")[1]
        self.assertIn('"event.actions[0].external.executable:md5(value) eq \\"513fdeeb8e82256ef2a87bc02a89370d\\""',
                      header)
        self.assertIn('"event.actions[0].external.arguments[0]=\\"-a\\""', header)
        self.assertIn('"event.triggers[1]"', header)

    def test_trigger_footer_offers_nineteen_kinds(self):
        docs = documents()
        footer = docs["gen/event-triggers-arraytrailing.block"]
        self.assertEqual(footer.count('name="event.triggers[@].type"'), 19)
        self.assertIn('value="cron">Add Cron Expression Trigger</button>', footer)
        self.assertNotIn('value="sample"', footer)
        self.assertNotIn('value="external assistant"', footer)

    def test_add_of_an_enumeration_sets_one_of_its_values(self):
        # An enumeration has no empty text: an "Add" that sent one was
        # answered 500 "unknown enumeration" (event.criteria.requires).
        add = re.compile(r'<button type="submit" id="default" class="add" data-shortlabel="Add" '
                         r'name="([^":]+)" value="([^"]*)">')
        radio = re.compile(r'<input type="radio" [^>]*name="([^"]+)" value="([^"]*)"')
        checked = set()
        for path, doc in documents().items():
            offered = {}
            for name, value in radio.findall(doc):
                offered.setdefault(name, []).append(value)
            for name, value in add.findall(doc):
                if name in offered:
                    self.assertEqual(value, offered[name][0], f"{path}: {name}")
                    checked.add(name)
        self.assertIn("event.criteria.requires", checked)
        self.assertIn("event.triggers[{{$.Match.n}}].availability", checked)


if __name__ == "__main__":
    unittest.main()
