// The run's own profile when none is given: an empty <profile/> in the
// temporary folder, named after the process (vx-run-profile-PID.xml), so
// that it can be removed however the run ends. It goes when the run ends
// normally, from a process-exit hook when the plug-in ends the process, and,
// when the process was killed, at the next run's start: every file of that
// name whose process is no longer running is swept then, as is the
// plug-in's unfinished save of one (the same name with .tmp).
#pragma once

#include <filesystem>
#include <string>

namespace run::temp_profile {

// Sweeps the files of processes that are gone, then writes this process's
// file, with `settings` (XML elements) inside its <profile>, and returns its
// path; throws RunFailure when it cannot be written.
std::filesystem::path create(const std::string& settings = "");

// Removes this process's file and its unfinished save, if there are any
// (safe from an exit hook).
void remove();

// What keeps a profile given with --profile from being used ("" when it
// can be): the tools' one rule for a file read (a regular file, within a
// bound; a missing one, a folder, a dangling link, a link loop, an
// unreadable file are named), and not empty, since the plug-in reads its
// settings from it.
std::string givenProblem(const std::string& path);

// The files of ended processes in `folder` removed; those of running
// processes and every other file kept.
void sweep(const std::filesystem::path& folder);

}  // namespace run::temp_profile
