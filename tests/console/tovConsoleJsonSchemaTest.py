#!/usr/bin/env python3
"""ConsoleHost's JSON against the schema kept beside its sources: every command's output, from
the example plug-ins and from the fixtures of check's verdicts, validated by jsonschema.

    tovConsoleJsonSchemaTest.py SCHEMA CONSOLEHOST PLUGIN_DIR VERDICT_DIR SCRATCH_DIR
"""
import json
import shutil
import signal
import subprocess
import sys
import time

import jsonschema

schema_file, console_host, plugin_dir, verdict_dir, scratch_dir = sys.argv[1:6]
with open(schema_file, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
failures = []


def validate(label, document, definition):
    validator = jsonschema.Draft202012Validator({"$ref": "#/$defs/" + definition, "$defs": schema["$defs"]})
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    for error in errors:
        failures.append(f"{label}: {'/'.join(map(str, error.path))}: {error.message}")


def run(label, definition, args, expect_rows=True):
    done = subprocess.run([console_host, "--format=json"] + args, capture_output=True, text=True, timeout=120)
    if done.returncode not in (0, 6):
        failures.append(f"{label}: exit code {done.returncode}: {done.stderr}")
        return None
    document = json.loads(done.stdout)
    if expect_rows and not document:
        failures.append(f"{label}: no rows")
    validate(label, document, definition)
    return document


listed = run("list", "list", ["--dir", plugin_dir, "list"])
run("list --load", "list", ["--dir", plugin_dir, "--load", "list"])
checked = run("check", "check", ["--dir", plugin_dir, "check"])
run("check of the verdicts", "check", ["--dir", verdict_dir, "check"])
run("check --load", "check", ["--dir", plugin_dir, "--load", "check"])
noted = run("show from the note", "show", ["--dir", plugin_dir, "show", "plArgList"])
probed = run("show from a probe", "show", ["--dir", plugin_dir, "show", "plGreeterNoMacros"])
loaded = run("show --load", "show", ["--dir", plugin_dir, "--load", "show", "plArgList"])
if noted and noted[0]["argumentList"] is not None:
    failures.append("show from the note: argumentList should be null")
if loaded:
    run_args = loaded[0]["argumentList"]["tovRun"] if loaded[0]["argumentList"] else []
    if [a["name"] for a in run_args] != ["szTextToPrint"]:
        failures.append(f"show --load: tovRun's arguments are {run_args}")
# One numbering: check gives each file that list lists list's index.
if listed and checked:
    by_list = {row["file"]: row["index"] for row in listed}
    by_check = {row["file"]: row["index"] for row in checked if row["index"] is not None}
    if by_list != by_check:
        failures.append(f"list numbers {by_list}, check {by_check}")
    if any(row["buildKey"] is None for row in checked if row["key"]):
        failures.append("check: a row with a key in words has no buildKey")

# watch: one object per line, for a file added to a folder while it is watched.
shutil.rmtree(scratch_dir, ignore_errors=True)
shutil.copytree(plugin_dir, scratch_dir, ignore=shutil.ignore_patterns("plGreeter*", "plArgList*"))
watch = subprocess.Popen([console_host, "--format=json", "--dir", scratch_dir, "watch"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
lines = []
try:
    deadline = time.monotonic() + 60
    while len(lines) < 1 and time.monotonic() < deadline:
        line = watch.stdout.readline()
        if not line:
            break
        lines.append(line)
finally:
    watch.send_signal(signal.SIGINT)
    rest, _ = watch.communicate(timeout=60)
lines += [line for line in rest.splitlines() if line.strip()]
if not lines:
    failures.append("watch: no line")
for number, line in enumerate(lines):
    validate(f"watch line {number + 1}", json.loads(line), "watchLine")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
