#!/usr/bin/env python3
"""Checks a CTest run against what the build declared, and gives each test program its verdict.

    check_test_results.py ctest DECLARED_JSON CTEST_JUNIT GTEST_RESULTS PHASE
    check_test_results.py reports GTEST_RESULTS PHASE
    check_test_results.py disabled PHASE PROGRAM CASE...
    check_test_results.py failures RESULTS

DECLARED_JSON is what `ctest --show-only=json-v1` printed for the build before the run (the test
programs the build declares), CTEST_JUNIT the file `ctest --output-junit` wrote for the run and
GTEST_RESULTS the folder the GoogleTest programs wrote their reports to (GTEST_OUTPUT=xml:DIR/).
The cases each program declares come from the program itself (`--gtest_list_tests`, run in an
environment without any GTEST_ variable): a report leaves out what a filter or a shard deselected,
so a GTEST_FILTER in the caller's environment or in a test's own would otherwise shrink the gate to
what ran. A program passes when CTest passed it and its report shows each declared case run and
none skipped; a program that wrote no report (it ended before its tests, or never started them),
or whose cases cannot be listed, fails. Outside CI
(CI=true) a skipped case is named and does not fail its program: a developer's machine may lack a
tool that CI must have.

A case marked DISABLED_ is registered but not run. It is always named, and under CI it fails its
program unless tests/disabled_cases.txt names it with the reason (KESTRUNE_DISABLED_CASES names
another list): renaming a red case must not get it past the gate.

Prints one line per program that did not pass, a line with the counts, and last
`PHASE: N passed, N failed, names...` for the caller (scripts/run_tests.sh). Exits 1 when a
program failed or the build declares no program at all.

`reports` only reads the reports in GTEST_RESULTS (of a suite run by a script) and names every
skipped case and every disabled one; under CI it exits 1 when there is a skipped case or a disabled
one the list does not name.

`disabled` judges the disabled cases (CASE, "Suite.Name") of PROGRAM that a suite run by a script
found itself (the journeys): each is named, and under CI it exits 1 when the list does not name one.

`failures` names every case that failed in the GoogleTest reports under RESULTS (the whole run's),
with where its first failure is and what it says; under CI each skipped case; each journey its shard
ended at its deadline or whose program ended before it reported (the shards' `timed-out` and `exits`);
and each program CTest failed that shows no failed case, with the sanitizer's own report from its
output (a leak's stack), or else its last lines. Printed last, it tells why a run is red even where
only the log's tail is kept.
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def declared_programs(declared):
    """The test programs the build declares (`ctest --show-only=json-v1`, written before the run):
    name, command, environment, folder."""
    with open(declared) as f:
        tests = json.load(f).get("tests", [])
    programs = []
    for test in tests:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        programs.append({
            "name": test["name"],
            "command": test.get("command", []),
            "environment": props.get("ENVIRONMENT", []),
            "cwd": props.get("WORKING_DIRECTORY") or os.getcwd(),
        })
    return programs


def selects_cases(name):
    """Whether an environment variable makes GoogleTest run part of its cases, other ones or stop
    early, or moves its report (the list scripts/gtest_env.sh clears)."""
    return (name.startswith("GTEST_") or name.startswith("TESTBRIDGE_")
            or name in ("XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE"))


def clean_environment(program_env, home):
    """The environment a program lists its cases in: the caller's and the test's own (CTest's
    ENVIRONMENT property), without any GoogleTest variable (a filter, a shard, a repeat), no leak
    check (listing is no test) and a private home and temporary folder."""
    env = {k: v for k, v in os.environ.items() if not selects_cases(k)}
    for entry in program_env:
        key, sep, value = entry.partition("=")
        if sep and not selects_cases(key):
            env[key] = value
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime"),
                     ("TMPDIR", "tmp")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    return env


def listed_cases(program):
    """Every case the program registers ("Suite.Name"), as `--gtest_list_tests` prints it in a
    clean environment; None (and why) when the program cannot list them."""
    if not program["command"]:
        return None, "has no command"
    exe = program["command"][-1]
    with tempfile.TemporaryDirectory(prefix="kestrune-list-") as home:
        try:
            out = subprocess.run([exe, "--gtest_list_tests"], cwd=program["cwd"],
                                 env=clean_environment(program["environment"], home),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        except (OSError, subprocess.TimeoutExpired) as error:
            return None, "cannot list its cases (%s)" % error
    if out.returncode != 0:
        tail = out.stderr.strip().splitlines()[-1:] or [""]
        return None, "cannot list its cases (exit %d%s)" % (out.returncode, ": " + tail[0] if tail[0] else "")
    cases, suite = set(), None
    for line in out.stdout.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            head = line.split("#", 1)[0].strip()
            suite = head[:-1] if head.endswith(".") else None
        elif suite is not None and line.startswith("  ") and not line.startswith("   "):
            cases.add(suite + "." + line.split("#", 1)[0].strip())
    return cases, None


def is_disabled(name):
    suite, _, case = name.rpartition(".")
    return case.startswith("DISABLED_") or suite.startswith("DISABLED_") or "/DISABLED_" in suite


def disabled_list_path():
    return os.environ.get("KESTRUNE_DISABLED_CASES") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tests", "disabled_cases.txt")


def allowed_disabled():
    """The disabled cases the tree lets stay unrun, each with its reason ("Suite.DISABLED_Name:
    reason" a line of tests/disabled_cases.txt; `#` starts a comment). A line without a reason
    names nothing."""
    allowed = {}
    try:
        with open(disabled_list_path()) as f:
            lines = f.read().splitlines()
    except OSError:
        return allowed
    for line in lines:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        case, _, reason = line.partition(":")
        if case.strip() and reason.strip():
            allowed[case.strip()] = reason.strip()
    return allowed


def judge_disabled(phase, owner, cases, ci, allowed):
    """Names each disabled case; returns those that fail under CI (not on the list)."""
    unlisted = []
    for case in sorted(cases):
        if case in allowed:
            print("%s: disabled in its code, not run: %s: %s (listed: %s)" % (phase, owner, case, allowed[case]))
        else:
            print("%s: disabled in its code, not run: %s: %s, and not named in %s%s" % (
                phase, owner, case, os.path.normpath(disabled_list_path()), " (a failure under CI)" if ci else ""))
            unlisted.append(case)
    return unlisted if ci else []


def read_report(path):
    """From a program's GoogleTest report: every case it registered (the report lists them all,
    run or not), the cases that ran, and those that skipped (name -> reason)."""
    declared, ran, skipped = set(), set(), {}
    root = ET.parse(path).getroot()
    for case in root.iter("testcase"):
        name = case.get("classname", "") + "." + case.get("name", "")
        declared.add(name)
        if case.get("status") != "run":
            continue
        skip = case.find("skipped")
        if case.get("result") == "skipped" or skip is not None:
            reason = (skip.get("message") if skip is not None else "") or ""
            skipped[name] = reason.strip().splitlines()[-1] if reason.strip() else ""
        else:
            ran.add(name)
    return declared, ran, skipped


# Where a sanitizer's own report begins in a program's output: AddressSanitizer, LeakSanitizer
# and ThreadSanitizer ("==PID==ERROR: ...", "WARNING: ThreadSanitizer: ..."), UndefinedBehaviorSanitizer
# ("file:line:column: runtime error: ...").
SANITIZER_REPORT = re.compile(r"^(==\d+==ERROR: |WARNING: ThreadSanitizer|\S+:\d+:\d+: runtime error: )")


def sanitizer_report(output, most=16):
    """The first sanitizer report in `output`: its first line, then its lines up to its SUMMARY (at
    most `most` lines, the SUMMARY kept last); [] when the output holds none."""
    lines = output.splitlines()
    for at, line in enumerate(lines):
        if not SANITIZER_REPORT.match(line.strip()):
            continue
        report = []
        summary = None
        for later in lines[at:]:
            if later.startswith("SUMMARY: "):
                summary = later
                break
            if later.strip():
                report.append(later.rstrip())
        report = report[:most - 1 if summary else most]
        return report + ([summary] if summary else [])
    return []


def last_lines(output, count=5):
    return [line.rstrip() for line in output.splitlines() if line.strip()][-count:]


def report_cases(path):
    """From a GoogleTest report: (failed cases as (name, where, what), skipped cases as (name,
    reason), every case that ran); None when it cannot be read."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    failed, skipped, ran = [], [], set()
    for case in root.iter("testcase"):
        name = case.get("classname", "") + "." + case.get("name", "")
        if case.get("status") == "run":
            ran.add(name)
        failure = case.find("failure")
        if failure is not None:
            message = (failure.get("message") or failure.text or "").strip().splitlines()
            where = message[0] if message else ""
            what = " ".join(line.strip() for line in message[1:] if line.strip())
            failed.append((name, where, what if len(what) <= 240 else what[:237] + "..."))
            continue
        skip = case.find("skipped")
        if case.get("status") == "run" and (case.get("result") == "skipped" or skip is not None):
            reason = ((skip.get("message") if skip is not None else "") or "").strip()
            skipped.append((name, reason.splitlines()[-1] if reason else ""))
    return failed, skipped, ran


def suite_lines(folder, reported):
    """What a journeys-like suite's shard folder says of journeys that left no verdict in a report:
    `timed-out` ("JOURNEY SECONDS" a line: its shard ended it at its deadline) and `exits` ("JOURNEY
    STATUS" a line: its program ended with that status), the latter for journeys no report shows."""
    lines = []
    timed_out = set()
    try:
        with open(os.path.join(folder, "timed-out")) as f:
            for line in f.read().splitlines():
                name, _, seconds = line.partition(" ")
                timed_out.add(name)
                lines.append("%s: did not finish in %s s (its shard ended it)" % (name, seconds))
    except OSError:
        pass
    try:
        with open(os.path.join(folder, "exits")) as f:
            for line in f.read().splitlines():
                name, _, status = line.partition(" ")
                if name in timed_out or name in reported:
                    continue
                lines.append("%s: its program ended (exit status %s) before it reported" % (name, status))
    except OSError:
        pass
    return lines


def declared_executables(results):
    """Each declared program's name -> the file name of its executable (its report's name), from
    the run's declared.json; {} without one."""
    try:
        with open(os.path.join(results, "declared.json")) as f:
            tests = json.load(f).get("tests", [])
    except (OSError, ValueError):
        return {}
    return {t.get("name"): os.path.basename(t["command"][-1]) for t in tests if t.get("command")}


def list_failures(results, limit=30, ci=False):
    """The failed cases of the whole run under `results`, each on a line of its own:
    - `failed case: PROGRAM: Suite.Name: where: what` for each failed case in the GoogleTest reports
      (its first failure, cut to a line), and, under CI, each skipped case with its reason;
    - a journey its shard ended at its deadline, or whose program ended before it reported;
    - `failed program: NAME: ...` for each program CTest failed that shows no failed case: the
      sanitizer's own report from its output (a leak's stack), else that it ended before it
      reported, with its last lines.
    CTest's own JUnit file is no GoogleTest report: it is read only for the programs' verdicts and
    their output."""
    junit = os.path.join(results, "ctest.junit.xml")
    lines, extra = [], []
    failed_reports = set()
    for folder, _, files in sorted(os.walk(results)):
        suite = os.path.relpath(folder, results).split(os.sep)
        # the suite a folder of an extra suite's reports belongs to (extra/NAME/shard-K)
        owner = suite[1] if len(suite) >= 2 and suite[0] == "extra" else None
        reported = set()
        for file in sorted(files):
            path = os.path.join(folder, file)
            if not file.endswith(".xml") or path == junit:
                continue
            cases = report_cases(path)
            if cases is None:
                continue
            failed, skipped, ran = cases
            reported |= ran
            program = owner or file[:-4]
            if failed:
                failed_reports.add(file[:-4])
            for name, where, what in failed:
                lines.append("failed case: %s: %s: %s%s" % (program, name, where, " " + what if what else ""))
            if ci:
                for name, reason in skipped:
                    lines.append("failed case: %s: %s: skipped under CI%s" % (program, name, ": " + reason if reason else ""))
        if owner:
            for line in suite_lines(folder, reported):
                lines.append("failed case: %s: %s" % (owner, line))
    try:
        cases = ET.parse(junit).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        cases = []
    executables = declared_executables(results)
    for case in cases:
        if case.get("status") == "run" and case.find("failure") is None and case.find("error") is None:
            continue
        name = case.get("name", "")
        exe = executables.get(name, name)
        if exe in failed_reports:
            continue  # its failed cases say why
        output = case.findtext("system-out") or ""
        report = sanitizer_report(output)
        if report:
            extra.append("failed program: %s: %s" % (name, report[0].strip()))
            extra.extend("  " + line for line in report[1:])
        else:
            wrote = os.path.exists(os.path.join(results, "ctest", exe + ".xml"))
            why = "failed with no failed case" if wrote else "ended before it reported"
            tail = last_lines(output)
            extra.append("failed program: %s: %s%s" % (name, why, "; its last lines:" if tail else ""))
            extra.extend("  " + line for line in tail)
    for line in lines[:limit]:
        print(line)
    if len(lines) > limit:
        print("failed case: ... and %d more" % (len(lines) - limit))
    for line in extra:
        print(line)
    return 0


def ctest_verdicts(junit):
    """CTest's verdict per program (True: passed), from its JUnit file; {} when it has none."""
    try:
        root = ET.parse(junit).getroot()
    except (OSError, ET.ParseError):
        return {}
    verdicts = {}
    for case in root.iter("testcase"):
        verdicts[case.get("name")] = case.get("status") == "run" and case.find("failure") is None \
            and case.find("error") is None
    return verdicts


def check_reports(results, phase, ci):
    """Skipped cases in the GoogleTest reports under `results` (a suite run by script): named, and
    under CI failures. Returns the number of failures."""
    failures = 0
    allowed = allowed_disabled()
    for folder, _, files in os.walk(results):
        for file in sorted(files):
            if not file.endswith(".xml"):
                continue
            try:
                declared, ran, skipped = read_report(os.path.join(folder, file))
            except ET.ParseError:
                print("%s: the report %s cannot be read" % (phase, os.path.join(folder, file)))
                failures += 1
                continue
            for case, reason in sorted(skipped.items()):
                print("%s: %s skipped %s%s%s" % (phase, file[:-4], case, ": " + reason if reason else "",
                                                " (a failure under CI)" if ci else ""))
                failures += 1 if ci else 0
            # A report lists the cases its program registers, the disabled ones as not run.
            disabled = {c for c in declared if is_disabled(c)} - ran - set(skipped)
            failures += len(judge_disabled(phase, file[:-4], disabled, ci, allowed))
    return failures


def check_ctest(declared, junit, results, phase, ci):
    programs = declared_programs(declared)
    verdicts = ctest_verdicts(junit)

    # Each program lists its cases once, side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        listings = list(pool.map(listed_cases, programs))

    passed, failed = [], []
    declared_total = ran_total = skipped_total = 0
    allowed = allowed_disabled()
    for program, (cases, list_problem) in zip(programs, listings):
        name = program["name"]
        problems = []
        if not verdicts.get(name, False):
            problems.append("failed in ctest" if name in verdicts else "not run by ctest")
        exe = os.path.basename(program["command"][-1]) if program["command"] else name
        report = os.path.join(results, exe + ".xml")
        ran, skipped = set(), {}
        if list_problem:
            problems.append(list_problem)
            cases = set()
        elif not cases:
            problems.append("declares no case")
        if os.path.exists(report):
            try:
                # The report lists only the cases the run selected: what was declared comes from
                # the listing above.
                _, ran, skipped = read_report(report)
            except ET.ParseError:
                problems.append("its report " + report + " cannot be read")
        else:
            problems.append("wrote no report (" + report + ")")
        enabled = {c for c in cases if not is_disabled(c)}
        for case in judge_disabled(phase, name, cases - enabled - ran - set(skipped), ci, allowed):
            problems.append("disabled %s, which %s does not name" % (case, os.path.basename(disabled_list_path())))
        missing = sorted(enabled - ran - set(skipped))
        if missing:
            problems.append("did not run %d of its %d cases: %s" % (len(missing), len(enabled), ", ".join(missing[:5])
                                                                 + (" ..." if len(missing) > 5 else "")))
        for case, reason in sorted(skipped.items()):
            print("%s: %s skipped %s%s%s" % (phase, name, case, ": " + reason if reason else "",
                                            " (a failure under CI)" if ci else ""))
            if ci:
                problems.append("skipped " + case)
        declared_total += len(enabled)
        ran_total += len(ran & enabled)
        skipped_total += len(skipped)
        if problems:
            failed.append(name)
            print("%s: %s FAILED: %s" % (phase, name, "; ".join(problems)))
        else:
            passed.append(name)

    reported = sum(1 for p in programs if p["name"] in verdicts)
    print("%s: %d of %d declared programs run by ctest; %d of %d declared cases ran, %d skipped" %
          (phase, reported, len(programs), ran_total, declared_total, skipped_total))
    if not programs:
        print("%s: the build declares no test program" % phase)
        failed.append(phase + " (no test programs)")
    print("%s: %d passed, %d failed%s" % (phase, len(passed), len(failed),
                                          (", " + " ".join(failed)) if failed else ""))
    return 1 if failed else 0


def main():
    ci = os.environ.get("CI", "") == "true"
    args = sys.argv[1:]
    if len(args) == 5 and args[0] == "ctest":
        return check_ctest(args[1], args[2], args[3], args[4], ci)
    if len(args) == 3 and args[0] == "reports":
        return 1 if check_reports(args[1], args[2], ci) else 0
    if len(args) == 2 and args[0] == "failures":
        return list_failures(args[1], ci=ci)
    if len(args) >= 3 and args[0] == "disabled":
        return 1 if judge_disabled(args[1], args[2], args[3:], ci, allowed_disabled()) else 0
    print("usage: check_test_results.py ctest DECLARED_JSON CTEST_JUNIT GTEST_RESULTS PHASE\n"
          "       check_test_results.py reports GTEST_RESULTS PHASE\n"
          "       check_test_results.py disabled PHASE PROGRAM CASE...\n"
          "       check_test_results.py failures RESULTS", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
