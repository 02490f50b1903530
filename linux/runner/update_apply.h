#pragma once
// The restart helper of the self-updater: a mode of the host program, started by the running
// program just before it exits, with every path as its own argument:
//
//   kestrune_desktop --apply-update --pid <pid> --staged <path> --target <path> --launch <program>
//                    --version <version> --result <file> [--cleanup <path>]...
//
// It waits until process <pid> has ended (giving up, and changing nothing, if it does not end),
// then puts the staged copy in place with one rename: a staged folder swaps places with the
// install folder (renameat2 RENAME_EXCHANGE), a staged file replaces the target file. Whether that
// worked goes to the result file, which the program reads at its next start. Then it starts
// <program> detached (the new version, or the old one when the swap failed) and removes the
// cleanup paths (the folder now holding the old version, the download folder).

namespace kestrune {

inline constexpr const char kApplyUpdateFlag[] = "--apply-update";

// `argv[1]` is kApplyUpdateFlag. Returns the process's exit status.
int RunApplyUpdate(int argc, char** argv);

}  // namespace kestrune
