#!/usr/bin/env python3
"""Checks the journey shards' GoogleTest reports against the journeys the run selected.

    check_shards.py REPORTS_DIR JOURNEY...

REPORTS_DIR holds a folder per shard (shard-0/, shard-1/, ...), each with the report its shard
wrote. Every JOURNEY ("Suite.Name") must have run in exactly one shard, passed, and not been
skipped; a journey no report shows, one two shards ran, one that failed or skipped, or a shard
without a readable report, fails the check (exit 1). Prints one line per problem and a summary.
"""

import glob
import os
import sys
import xml.etree.ElementTree as ET


def main():
    if len(sys.argv) < 3:
        print("usage: check_shards.py REPORTS_DIR JOURNEY...", file=sys.stderr)
        return 2
    reports, selected = sys.argv[1], sys.argv[2:]
    problems = []
    ran = {}  # journey -> [(shard, verdict)]
    shards = sorted(glob.glob(os.path.join(reports, "shard-*")))
    if not shards:
        problems.append("no shard wrote a report folder under " + reports)
    for shard in shards:
        files = sorted(glob.glob(os.path.join(shard, "*.xml")))
        if not files:
            problems.append("%s wrote no report (it ended before its journeys, or never started them)"
                            % os.path.basename(shard))
        for path in files:
            try:
                root = ET.parse(path).getroot()
            except (OSError, ET.ParseError) as error:
                problems.append("the report %s cannot be read: %s" % (path, error))
                continue
            for case in root.iter("testcase"):
                if case.get("status") != "run":
                    continue  # filtered out: listed, not run
                name = case.get("classname", "") + "." + case.get("name", "")
                if case.find("failure") is not None or case.find("error") is not None:
                    verdict = "failed"
                elif case.get("result") == "skipped" or case.find("skipped") is not None:
                    verdict = "skipped"
                else:
                    verdict = "passed"
                ran.setdefault(name, []).append((os.path.basename(shard), verdict))
    for journey in selected:
        runs = ran.get(journey, [])
        if not runs:
            problems.append("%s did not run in any shard" % journey)
        elif len(runs) > 1:
            problems.append("%s ran %d times (%s)" % (journey, len(runs), ", ".join(s for s, _ in runs)))
        for shard, verdict in runs:
            if verdict != "passed":
                problems.append("%s %s (%s)" % (journey, verdict, shard))
    for name in sorted(set(ran) - set(selected)):
        problems.append("%s ran but was not selected" % name)
    for problem in problems:
        print("journeys: " + problem)
    passed = sum(1 for j in selected if [v for _, v in ran.get(j, [])] == ["passed"])
    print("journeys: %d of %d selected journeys passed, each in one shard, over %d shard report folder(s)"
          % (passed, len(selected), len(shards)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
