#!/usr/bin/env python3
"""Deals the selected journeys to shards, and checks the shards' reports afterwards.

    shards.py plan SHARDS JOURNEY...
    shards.py check REPORTS_DIR JOURNEY...

`plan` prints one line per shard: the GoogleTest filter of the journeys it runs ("Suite.Name"
joined by ':'). The journeys go out longest first, each to the shard with the least time so far,
by what each took on two cores (a journey not in the table counts as a typical one). GoogleTest's
own sharding deals them round-robin in the order they are defined, which put the slowest journeys
on shards unevenly: one shard ran 30 s longer than the other.

`check`: REPORTS_DIR holds a folder per shard (shard-0/, shard-1/, ...), each with the report its shard
wrote. Every JOURNEY ("Suite.Name") must have run in exactly one shard, passed, and not been
skipped; a journey no report shows, one two shards ran, one that failed or skipped, or a shard
without a readable report, fails the check (exit 1). Prints one line per problem and a summary.
"""

import glob
import os
import sys
import xml.etree.ElementTree as ET

# Seconds a journey took on two cores with two shards side by side (the slow ones; measured).
SECONDS = {
    "Journey.AFloodOfNoisePicturesInEveryFormatStaysWithin64MB": 75,
    "Journey.AFloodOfAnnouncedPicturesStaysWithinTheCachesAndCostsTheRoomNoFrame": 47,
    "Journey.SixDevicesNamingAGifBombBehindAJunkByteCostLittle": 34,
    "Journey.EveryPageKeepsTheSmallestWindowWithEightPhones": 23,
    "Journey.EveryPageKeepsTheSmallestWindowInFrenchInEveryDensityWithEightQuietPhones": 73,
    "Journey.EveryPageKeepsTheSmallestWindowInJapaneseInEveryDensityWithEightQuietPhones": 79,
    "Journey.TheHomeGrowsIntoALargeWindowAndKeepsToASmallOne": 35,
    "Journey.TheFocusRingShowsWholeInEveryDensityAndBothThemes": 20,
    "Journey.EveryTitleBarChipDoesItsJobOnEachClickAndTheWindowStays": 32,
    "Journey.ASecondWindowSaysWhatItRunsWithoutAndClaimsNoReadyRoom": 12,
    "Journey.AViewersTouchesMoveThePointerInTheSharedWindow": 12,
    "Journey.TheThemeStudiosNoticesReadAboveItsDimLayer": 10,
    "Journey.DraggingACardOntoAnotherSwapsThePlayers": 9,
    "Journey.DroppingALibraryActionOnATileAssignsIt": 8,
    "Journey.ARadarPictureIsDrawnAndADecodingBombIsRefused": 8,
    "Journey.ArrowKeysLookThroughASlotsLayoutsAndSpaceChoosesOne": 35,
    "Journey.ArrowKeysLookThroughTheLanguagesAndSpaceTakesOne": 36,
    "Journey.NoShortcutActsBehindAnOpenDialogAndClosingOneGivesTheFocusBack": 55,
    "Journey.ChoosingALayerWithSpaceKeepsTheFocusOnIt": 45,
    "Journey.EveryControlTabReachesHasANameInReadingOrder": 11,
    "Journey.EveryControlTabReachesOnEveryPageHasAName": 80,
    "Journey.EveryControlTabReachesInEveryDialogHasAName": 61,
    "Journey.TabGoesRoundTheHomeAndTheLabWholeInEnglishCompact": 10,
    "Journey.TabGoesRoundTheHomeAndTheLabWholeInFrenchHandheld": 10,
    "Journey.TabGoesRoundTheListPagesWholeInEnglishCompact": 47,
    "Journey.TabGoesRoundTheListPagesWholeInFrenchHandheld": 52,
    "Journey.TabGoesRoundTheEnlargedPairingCodeAndTheThemeStudioInEnglishCompact": 18,
    "Journey.TabGoesRoundTheEnlargedPairingCodeAndTheThemeStudioInFrenchHandheld": 17,
    "Journey.TabGoesRoundEverySettingsSectionWholeInEnglishCompact": 37,
    "Journey.TabGoesRoundEverySettingsSectionWholeInFrenchHandheld": 42,
    "Journey.TabGoesRoundEveryDialogWholeInEnglishCompact": 13,
    "Journey.TabGoesRoundEveryDialogWholeInFrenchHandheld": 13,
    "Journey.TabGoesRoundTheLanguageListAndTheAccountAndUpdateDialogsInEnglishCompact": 50,
    "Journey.TabGoesRoundTheLanguageListAndTheAccountAndUpdateDialogsInFrenchHandheld": 48,
    "Journey.EnterAloneWalksTheWizardAndTheSignInPageOfAFirstStart": 9,
    "Journey.TheSignInAndSignUpPagesOpenFocusedAndTakeWhatIsTypedAtOnce": 10,
    "Journey.QuickActionsKeepsTheFocusForAMinuteWhileTheRoomIsBusy": 165,
    "Journey.SixDevicesNamingPictureBombsCostTheProgramAndItsHelpersLittle": 130,
    "Journey.AnotherAccountsBackgroundBombsAndSixDevicesNamingPngBombsCostTheProgramAndItsHelpersLittle": 55,
    "Journey.TabWalksTheNetworkSettingsAndTheLanguageDialogOnRealControls": 45,
    "Journey.TheSlotDialogPushesAPresetToThePhone": 15,
    "Journey.TheCodeOnTheScreenPairsTheNextPhoneWhileTheFirstPlaysOn": 10,
    "Journey.APhoneCannotSendTheDesktopToItsOwnAddresses": 13,
    "Journey.ASignInTypedWithTabAloneReachesTheAccountService": 12,
    "Journey.AfterSignOutTheSignInPageTakesWhatIsTypedAtOnce": 15,
    "Journey.ARefusedSignOutIsToldOnTheSignInPageUntilItReachesTheAccount": 30,
    "Journey.EveryFieldSliderAndButtonHasANameForAScreenReader": 47,
    "Journey.TheJapaneseLayoutStudioShrinksToTheSmallestWindowInOneRequest": 20,
    "Journey.JapaneseHandheldQuickActionsCutNoColumn": 20,
}
TYPICAL_SECONDS = 5


def plan(shards, selected):
    loads = [[0, []] for _ in range(max(1, min(shards, len(selected))))]
    # longest first; equal ones in their given order
    for journey in sorted(selected, key=lambda j: -SECONDS.get(j, TYPICAL_SECONDS)):
        lightest = min(loads, key=lambda load: load[0])
        lightest[0] += SECONDS.get(journey, TYPICAL_SECONDS)
        lightest[1].append(journey)
    for _, journeys in loads:
        # each shard runs its journeys in the order they are defined
        print(":".join(j for j in selected if j in journeys))
    return 0


def check(reports, selected):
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


def main():
    args = sys.argv[1:]
    if len(args) >= 3 and args[0] == "plan" and args[1].isdigit():
        return plan(int(args[1]), args[2:])
    if len(args) >= 3 and args[0] == "check":
        return check(args[1], args[2:])
    print("usage: shards.py plan SHARDS JOURNEY...\n       shards.py check REPORTS_DIR JOURNEY...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
