// The run: validation of the command line, the opening messages and the
// fixed order of operations of a first run and of a continuation run.
#pragma once

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/RunRecord.h"
#include "app/ToolLog.h"

// Runs the tool with the arguments after the program name on the current
// platform backend; returns the process exit code (0 on every path).
int RunTool(const std::vector<std::string>& args);

// The record of a run cut short that a first run with these options must
// finish: there is one in its package folder, and no continuation waits for
// the restart. path receives where it is.
bool FindUnfinishedRun(const RunOptions& options, RunRecord& record, std::string& path);

// The two run modes, on an opened (or unopenable) log. A first run given the
// record of a run cut short finishes that run.
void RunFirst(const RunOptions& options, ToolLog& log, const RunRecord* unfinished = nullptr);
void RunContinuation(const RunOptions& options, ToolLog& log);
