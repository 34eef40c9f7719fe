#pragma once
// The updater's process-wide log helper: made by the program's start, null before and after (then nothing
// is logged). Any thread.

class CLogHelper;

CLogHelper* UpdaterLog();
void SetUpdaterLog(CLogHelper* log);
