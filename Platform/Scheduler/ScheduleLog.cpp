/*
 * Builds and appends the entries of the schedule log. Each function that reports a refused or
 * failed start writes the header block and then one entry stamped with NowText.
 * LogRunEndedBySignal writes the entry alone, since it follows the run's own entries. Every append
 * first makes the Schedule folder.
 */
#include "ScheduleLog.h"

#include <filesystem>
#include <system_error>

#include "AppFolder.h"
#include "DateText.h"
#include "StopSignals.h"
#include "TextFile.h"

namespace velmo::scheduler {

namespace {
constexpr const char* kProductName = "Velmorine for Exchange Server";
constexpr const char* kCopyright = "Copyright (C) 2003-2024 Velmorcast. All rights reserved.";
}  // namespace

std::string ScheduleLogHeader() {
  // The same rule of 71 hyphens sits above and below the column titles.
  const std::string hyphens(71, '-');
  return "\r\n" + std::string(kProductName) + "\r\n" + kCopyright + "\r\n" + "Velmorcast Schedule Error Log.\r\n" +
         "Date   : " + NowText() + "\r\n" + hyphens + "\r\n" +
         "Date  Function Name   Description     Error Number    Error Description\r\n" + hyphens;
}

void AppendScheduleLog(const std::string& message) {
  std::error_code ec;
  // The error_code form keeps a folder that cannot be made from throwing; the append is tried
  // regardless.
  std::filesystem::create_directories(AppPath("Schedule"), ec);
  AppendLine(AppPath(kScheduleLogName), message);
}

void LogAlreadyRunning() {
  AppendScheduleLog(ScheduleLogHeader());
  AppendScheduleLog(NowText() + "     Schedule_Main... : Application is already running :");
}

// Undated, so callers put NowText in front, as LogLockFileFailure does.
std::string LockFileFailureEntry(const std::string& lockFile, const std::string& reason) {
  return "     Schedule_Main... : Lock File Failure : " + lockFile + " : " + reason;
}

void LogLockFileFailure(const std::string& lockFile, const std::string& reason) {
  AppendScheduleLog(ScheduleLogHeader());
  AppendScheduleLog(NowText() + LockFileFailureEntry(lockFile, reason));
}

void LogProgramNotStarted(const std::string& program, const std::string& reason) {
  AppendScheduleLog(ScheduleLogHeader());
  AppendScheduleLog(NowText() + "     Schedule_Main... : Program Not Started : " + program + " : " + reason);
}

void LogRunEndedBySignal(int signal) {
  AppendScheduleLog(NowText() + "     Schedule_Main... : Run Ended By A Signal : signal " + SignalText(signal));
}

}  // namespace velmo::scheduler
