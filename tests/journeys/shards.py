#!/usr/bin/env python3
"""Orders the selected journeys for the shards to take, and checks the shards' reports afterwards.

    shards.py order JOURNEY...
    shards.py deadline JOURNEY
    shards.py check REPORTS_DIR JOURNEY...

`order` prints the journeys one a line, longest first by what each took on two cores (a journey not
in the table counts as a typical one; equal ones in their given order). The shards take them from
that queue one at a time, each the next one as soon as it is free (tests/extra/journeys.sh), so the
shards end close together whatever the machine makes of the times here: a plan dealt in advance
by these times ended one shard of eight 170 s after another when the machine's load stretched some
journeys more than others.

`deadline` prints the seconds a journey may take before its shard ends it (tests/journeys/session.sh):
its time on two cores below, a typical one's when not there, times DEADLINE_FACTOR, and never less
than DEADLINE_FLOOR (a load of three times the cores stretched journeys threefold and more; a
journey missing from the table may be slower than a typical one). KESTRUNE_JOURNEY_DEADLINE (seconds)
gives every journey that deadline instead.

`check`: REPORTS_DIR holds a folder per shard (shard-0/, shard-1/, ...), each with the reports of the
journeys its shard ran. Every JOURNEY ("Suite.Name") must have run in exactly one shard, passed, and
not been skipped; a journey no report shows, one that ran twice, one that failed or skipped, one its
shard ended at its deadline (named in the shard's folder, in `timed-out`: "JOURNEY SECONDS" a line),
one whose program ended before it reported (`exits`: "JOURNEY STATUS" a line, for every journey whose
program ended with another status than 0), or a report that cannot be read, fails the check (exit 1). Prints one line per problem and a summary.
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
    "Journey.EightPhonesJoiningAtOnceShowTheirAvatarsOnTheirCards": 20,
    "Journey.EightPhonesJoiningASecondApartShowTheirAvatarsOnTheirCards": 27,
    "Journey.EveryPageKeepsTheSmallestWindowInFrenchInEveryDensityWithEightQuietPhones": 73,
    "Journey.EveryPageKeepsTheSmallestWindowInJapaneseInEveryDensityWithEightQuietPhones": 79,
    "Journey.TheHomeGrowsIntoALargeWindowAndKeepsToASmallOne": 35,
    "Journey.TheFocusRingShowsWholeInEveryDensityAndBothThemes": 20,
    "Journey.EveryTitleBarChipDoesItsJobOnEachClickAndTheWindowStays": 32,
    "Journey.ASecondWindowSaysWhatItRunsWithoutAndClaimsNoReadyRoom": 12,
    "Journey.AViewersTouchesMoveThePointerInTheSharedWindow": 12,
    "Journey.TheThemeStudiosNoticesReadAboveItsDimLayer": 10,
    "Journey.TheUpdateControlsKeepTheFocusAndTellAFailedDownloadFromTheKeyboard": 15,
    "Journey.TheThemeImportFieldShowsTheRingInBothThemes": 30,
    "Journey.OpeningAndClosingTheThemeStudioLeavesTheScreenReaderNoComplaint": 50,
    "Journey.AScreenReaderReadsTheHomeOverTheFirstHalfMinuteWithoutAComplaint": 50,
    "Journey.DraggingACardOntoAnotherSwapsThePlayers": 9,
    "Journey.DroppingALibraryActionOnATileAssignsIt": 8,
    "Journey.ARadarPictureIsDrawnAndADecodingBombIsRefused": 8,
    "Journey.ArrowKeysLookThroughASlotsLayoutsAndSpaceChoosesOne": 35,
    "Journey.ArrowKeysLookThroughTheLanguagesAndSpaceTakesOne": 36,
    "Journey.NoShortcutActsBehindAnOpenDialogAndClosingOneGivesTheFocusBack": 55,
    "Journey.ChoosingALayerWithSpaceKeepsTheFocusOnIt": 45,
    "Journey.TheStudiosTabsChosenByKeyboardAreToldShowingWhereTheyAre": 80,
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
    "Journey.TheWizardKeepsItsFooterAndTheFocusInTheSmallestWindowInEveryDensity": 60,
    "Journey.EveryFocusedControlLiesInsideTheSmallestWindowInCompact": 75,
    "Journey.EveryFocusedControlLiesInsideTheSmallestWindowInComfortable": 75,
    "Journey.EveryFocusedControlLiesInsideTheSmallestWindowInHandheld": 75,
    "Journey.TheSignInAndSignUpPagesOpenFocusedAndTakeWhatIsTypedAtOnce": 10,
    "Journey.QuickActionsKeepsTheFocusForAMinuteWhileTheRoomIsBusy": 165,
    "Journey.SixDevicesNamingPictureBombsCostTheProgramAndItsHelpersLittle": 130,
    "Journey.AnotherAccountsBackgroundBombsAndSixDevicesNamingPngBombsCostTheProgramAndItsHelpersLittle": 55,
    "Journey.SixDevicesNamingDearValidPicturesAsAvatarsAndCardBackgroundsCostLittle": 60,
    "Journey.TwoDozenAccountsOrdinaryPhotosOnProfileAndAccountCostLittle": 55,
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
    "Journey.EveryControlTabReachesInTheSettingsIsDrawnWholeWithItsRingInCompact": 150,
    "Journey.EveryControlTabReachesInTheSettingsIsDrawnWholeWithItsRingInComfortable": 150,
    "Journey.EveryControlTabReachesInTheSettingsIsDrawnWholeWithItsRingInHandheld": 150,
    "Journey.EveryControlTabReachesInTheSettingsIsDrawnWholeWithItsRingInALargeHandheldWindow": 150,
    "Journey.TurningTheGyroscopeAndRumbleOffReachesTheEmulatorAndThePhone": 12,
    "Journey.APhoneThatFallsSilentHoldingALetsGoAndItsCardSaysNoSignal": 5,
}
TYPICAL_SECONDS = 5
DEADLINE_FACTOR = 6
DEADLINE_FLOOR = 180


def order(selected):
    # longest first; equal ones in their given order (sorted() keeps it)
    for journey in sorted(selected, key=lambda j: -SECONDS.get(j, TYPICAL_SECONDS)):
        print(journey)
    return 0


def deadline(journey):
    override = os.environ.get("KESTRUNE_JOURNEY_DEADLINE", "")
    if override:
        if not override.isdigit() or int(override) == 0:
            print("shards.py: KESTRUNE_JOURNEY_DEADLINE is no number of seconds: " + override, file=sys.stderr)
            return 2
        print(int(override))
        return 0
    print(max(DEADLINE_FLOOR, DEADLINE_FACTOR * SECONDS.get(journey, TYPICAL_SECONDS)))
    return 0


def check(reports, selected):
    problems = []
    ran = {}  # journey -> [(shard, verdict)]
    timed_out = {}  # journey -> [(shard, seconds)]
    exits = {}  # journey -> [(shard, exit status)] of the journeys whose program did not end well
    shards = sorted(glob.glob(os.path.join(reports, "shard-*")))
    if not shards:
        problems.append("no shard wrote a report folder under " + reports)
    for shard in shards:
        try:
            with open(os.path.join(shard, "timed-out")) as f:
                for line in f.read().splitlines():
                    name, _, seconds = line.partition(" ")
                    timed_out.setdefault(name, []).append((os.path.basename(shard), seconds))
        except FileNotFoundError:
            pass
        try:
            with open(os.path.join(shard, "exits")) as f:
                for line in f.read().splitlines():
                    name, _, status = line.partition(" ")
                    exits.setdefault(name, []).append((os.path.basename(shard), status))
        except FileNotFoundError:
            pass
        # A shard with no report took no journey (the others had emptied the queue); a journey a
        # shard took and ended before reporting is named below as not run.
        for path in sorted(glob.glob(os.path.join(shard, "*.xml"))):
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
        for shard, seconds in timed_out.get(journey, []):
            problems.append("%s did not finish in %s s (%s ended it)" % (journey, seconds, shard))
        if not runs and journey not in timed_out:
            if journey in exits:
                for shard, status in exits[journey]:
                    problems.append("%s ended (exit status %s) before it reported (%s)" % (journey, status, shard))
            else:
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
    if len(args) >= 2 and args[0] == "order":
        return order(args[1:])
    if len(args) == 2 and args[0] == "deadline":
        return deadline(args[1])
    if len(args) >= 3 and args[0] == "check":
        return check(args[1], args[2:])
    print("usage: shards.py order JOURNEY...\n       shards.py deadline JOURNEY\n"
          "       shards.py check REPORTS_DIR JOURNEY...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
