// Registering the scheduled task: each kind saved through the input
// window, reopened and saved unchanged keeps its task line and crontab
// block; the settings file's server lines survive every rewrite; kinds cron
// cannot run are refused with the window left open; the schedule window's
// default task after Cancel.
#include <QDateEdit>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>

#include "CronTable.h"
#include "Mdifrm.h"
#include "SanitizerOptions.h"
#include "SaveScheduledTask.h"
#include "StopSignals.h"
#include "frmAutoFormat.h"
#include "ScheduleDialogs.h"
#include "ScheduleKit.h"
#include "UpDown.h"
#include "WindowShots.h"
#include "frmSchedule.h"
#include "frmScheduleInput.h"

using namespace sched_test;

namespace {

// Two server lines in the settings file's @@@-separated form, placed after the task line. Every
// save must leave them byte for byte as written. The names EX1 and EX10 let Count tell them apart,
// because "EX10@@@" holds no "EX1@@@".
const std::string kServers =
    "EX1@@@Default@@@@@@Export@@@@@@MDB@@@/srv/Reports, 2024@@@01_02_2024_03_04_05\r\n"
    "EX10@@@Mine@@@EX1 Profile@@@Both@@@Velmorcast PDF@@@CSV@@@/srv/out@@@01_02_2024_03_04_05\r\n";

// Cuts the task line out of the settings text: from "VelmorcastTask.job" up to but not including
// the next CRLF, or an empty string when there is no task line. For example, "Scheduled
// Servers\r\nVelmorcastTask.job@@@X\r\nEX1..." gives "VelmorcastTask.job@@@X". With no CRLF after
// it, substr's length is clamped, so the rest of the text is taken.
std::string TaskLine(const std::string& config) {
  const auto at = config.find("VelmorcastTask.job");
  return at == std::string::npos ? std::string() : config.substr(at, config.find("\r\n", at) - at);
}

// Matches the date form of the task line's date fields 8 and 9: 2027-03-14 becomes "03/14/2027".
std::string Fmt(const QDate& d) { return d.toString("MM/dd/yyyy").toStdString(); }

// Counts overlapping matches, because each search restarts one character past the last hit ("aa"
// in "aaa" counts 2). The tests use it to prove a block or line appears exactly once.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Fills the Advanced window's repeat settings: the interval in txtEvery, its unit (hours selects
// index 1, otherwise index 0), and the duration split over txtHour and txtMinute. `stop` ticks
// chkTask. Pressing OK must hide the window.
void Repeat(frmScheduleInput& w, const std::string& every, bool hours, const std::string& h, const std::string& m,
            bool stop) {
  frmAdvanced& adv = w.Advanced();
  adv.show();
  // A click toggles, so this relies on repeat starting unticked in a freshly loaded window.
  adv.chkRepeatTask->click();
  Retype(adv.txtEvery, every);
  adv.cboEvery->setCurrentIndex(hours ? 1 : 0);
  Retype(adv.txtHour, h);
  Retype(adv.txtMinute, m);
  if (stop) adv.chkTask->click();
  adv.cmdOk->click();
  // A fatal assertion in a void helper only returns from the helper; the caller's test goes on and
  // reports the failure.
  ASSERT_FALSE(adv.isVisible());
}

}  // namespace

// Each row runs two passes. Pass 0 fills the controls and saves. Pass 1 opens a new window, checks
// that the controls came back from the file, and saves without changes. The task line and the
// crontab must then be identical to pass 0's.
TEST_F(ScheduleTest, EachKindSavedReopenedAndSavedUnchanged) {
  // The daily row expects the start date, field 8, to be the day the test runs.
  const std::string today = Fmt(QDate::currentDate());
  const QDate once(2027, 3, 14), end(2027, 1, 31);
  struct Row {
    std::string name;
    std::function<void(frmScheduleInput&)> setUp;
    // Maps field index to the expected value in the split task line; fields not listed are not
    // checked.
    std::map<int, std::string> fields;
    std::function<void(frmScheduleInput&)> restored;
  };
  const std::vector<Row> rows = {
      {"daily every 3 days at 12:30 AM",
       [](frmScheduleInput& w) { TypeTime(w, "12", "30", "AM"); Retype(w.txtEverydays, "3"); },
       {{1, "CORP\\alice"}, {2, "1"}, {3, "00:30"}, {4, "3"}, {5, ""}, {8, today}, {9, ""}, {10, "0"}, {12, "0"}, {13, ""}},
       [](frmScheduleInput& w) {
         EXPECT_EQ(w.txtam[0]->text(), "12");
         EXPECT_EQ(w.txtam[1]->text(), "30");
         EXPECT_EQ(w.txtam[2]->text(), "AM");
         EXPECT_EQ(w.txtEverydays->text(), "3");
       }},
      {"weekly Tue and Fri every 2 weeks at 1:05 PM",
       [](frmScheduleInput& w) {
         w.cboScheduleTask->setCurrentIndex(1);
         TypeTime(w, "1", "05", "PM");
         Retype(w.txtEverydays, "2");
         // Only days 1 and 4 are ticked after the reload, and each click toggles, so day 0 starts
         // ticked and this click clears it. Field 5 then reads "|TUESDAY|FRIDAY", with a leading
         // bar.
         w.chkday[0]->click();
         w.chkday[1]->click();
         w.chkday[4]->click();
         // The surrounding spaces are trimmed on save, so field 1 holds "CORP\svc".
         Retype(w.txtRunas, "  CORP\\svc  ");
       },
       {{1, "CORP\\svc"}, {2, "2"}, {3, "13:05"}, {4, "2"}, {5, "|TUESDAY|FRIDAY"}},
       [](frmScheduleInput& w) {
         EXPECT_EQ(w.cboScheduleTask->currentIndex(), 1);
         for (int i = 0; i < 7; ++i) EXPECT_EQ(w.chkday[i]->isChecked(), i == 1 || i == 4) << "day " << i;
         EXPECT_EQ(w.txtam[0]->text(), "1");
         EXPECT_EQ(w.txtam[2]->text(), "PM");
       }},
      {"monthly day 15 of February and April at 12:00 PM",
       [](frmScheduleInput& w) {
         w.cboScheduleTask->setCurrentIndex(2);
         TypeTime(w, "12", "00", "PM");
         Retype(w.txtEverydays, "15");
         // Registered before cmdMonths opens the window. It clicks only the boxes whose state
         // differs from the target, so it works whatever months are preset, and leaves indices 1
         // and 3 (February and April).
         WhenModal<frmMonths>([](frmMonths& m) {
           for (int i = 0; i < 12; ++i)
             if (m.chkmonths[i]->isChecked() != (i == 1 || i == 3)) m.chkmonths[i]->click();
           m.cmdOk->click();
         });
         w.cmdMonths->click();
       },
       {{2, "3"}, {3, "12:00"}, {4, "15"}, {5, "FEBRUARY|APRIL"}, {6, "0"}, {7, "0"}},
       [](frmScheduleInput& w) {
         EXPECT_TRUE(w.optDay->isChecked());
         EXPECT_EQ(w.strSelectedMonths, "FEBRUARY|APRIL");
         EXPECT_EQ(w.txtam[2]->text(), "PM");
         EXPECT_EQ(w.txtEverydays->text(), "15");
       }},
      {"monthly on the second Friday, no months chosen",
       [](frmScheduleInput& w) {
         w.cboScheduleTask->setCurrentIndex(2);
         // With the day number empty and no months chosen, field 4 stays empty and field 5 takes
         // AllMonths().
         Retype(w.txtEverydays, "");
         w.optThe->click();
         // Fields 6 and 7 store these combo indices: week 1 ("Second") and day 4 ("Friday"). The
         // field 2 kind becomes "4" instead of "3".
         w.cboWeek->setCurrentIndex(1);
         w.cboDay->setCurrentIndex(4);
       },
       {{2, "4"}, {4, ""}, {5, AllMonths()}, {6, "1"}, {7, "4"}},
       [](frmScheduleInput& w) {
         EXPECT_TRUE(w.optThe->isChecked());
         EXPECT_EQ(w.cboWeek->currentText(), "Second");
         EXPECT_EQ(w.cboDay->currentText(), "Friday");
       }},
      {"once on its date at 09:05 AM",
       [&](frmScheduleInput& w) {
         w.cboScheduleTask->setCurrentIndex(3);
         TypeTime(w, "09", "05", "AM");
         // The once kind stores this date in field 8 rather than today, with field 2 "0" and no
         // end date in field 9.
         w.dpOnce->setDate(once);
       },
       {{2, "0"}, {3, "09:05"}, {8, Fmt(once)}, {9, ""}},
       [&](frmScheduleInput& w) {
         EXPECT_EQ(w.dpOnce->date(), once);
         EXPECT_EQ(w.txtam[0]->text(), "09");
       }},
      {"at system startup", [](frmScheduleInput& w) { w.cboScheduleTask->setCurrentIndex(4); },
       {{2, "6"}, {8, ""}, {9, ""}, {11, "0"}, {12, "0"}, {13, ""}},
       [](frmScheduleInput& w) { EXPECT_EQ(w.lblSelected->text(), "Run at system startup"); }},
      {"daily every 2 hours for 5 hours until an end date, stopped at the end",
       [&](frmScheduleInput& w) {
         // Two hours is stored as 120 minutes in field 11 and five hours as 300 in field 12. Field
         // 13 is "1" for the stop tick. On reload, the interval comes back as 120 minutes, while
         // the duration comes back as 5 hours.
         Repeat(w, "2", true, "5", "", true);
         w.Advanced().chkEndDate->click();
         w.Advanced().dtpEndDate->setDate(end);
       },
       {{2, "1"}, {9, Fmt(end)}, {10, "1"}, {11, "120"}, {12, "300"}, {13, "1"}},
       [&](frmScheduleInput& w) {
         frmAdvanced& adv = w.Advanced();
         EXPECT_TRUE(adv.chkRepeatTask->isChecked());
         EXPECT_EQ(adv.txtEvery->text(), "120");
         EXPECT_EQ(adv.cboEvery->currentText(), "minutes");
         EXPECT_EQ(adv.txtHour->text(), "5");
         EXPECT_EQ(adv.txtMinute->text(), "");
         EXPECT_TRUE(adv.chkTask->isChecked());
         EXPECT_TRUE(adv.chkEndDate->isChecked());
         EXPECT_EQ(adv.dtpEndDate->date(), end);
       }},
      {"daily every 7 minutes for 45 minutes",
       [](frmScheduleInput& w) { Repeat(w, "7", false, "", "45", false); },
       {{10, "1"}, {11, "7"}, {12, "45"}, {13, "0"}},
       [](frmScheduleInput& w) {
         EXPECT_EQ(w.Advanced().txtHour->text(), "");
         EXPECT_EQ(w.Advanced().txtMinute->text(), "45");
         EXPECT_NE(w.lblSelected->text().toStdString().find(" for 45 minute(s) every 1 day(s)"), std::string::npos)
             << w.lblSelected->text().toStdString();
       }},
  };
  // Every row starts from the same settings file, so no row depends on what an earlier one saved.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WriteConfig("Scheduled Servers\r\n" + kServers);
    std::string line, cron;
    for (int pass = 0; pass < 2; ++pass) {
      // Clears the recorded message boxes so each pass's check sees only its own.
      ui->clear();
      frmScheduleInput w(nullptr);
      // Form_Load is called by hand before show; it is what reads the saved task into the
      // controls.
      w.Form_Load();
      w.show();
      if (pass == 0) r.setUp(w);
      if (pass == 1) r.restored(w);
      w.cmdok->click();
      // A successful save shows no message box at all.
      ASSERT_EQ(Prompts(), std::vector<std::string>{});
      ASSERT_EQ(w.result(), QDialog::Accepted);
      const std::string config = Config();
      // Everything after the task line's CRLF must equal kServers, so the task line sits directly
      // before the server lines and they are kept whole.
      EXPECT_EQ(config.substr(config.find("\r\n", config.find("VelmorcastTask.job")) + 2), kServers)
          << "server lines kept";
      const std::string cronNow = velmo::test::TestHome::Slurp(home->CrontabFile());
      // Exactly one block per pass, so saving again replaces the task's crontab block instead of
      // adding a second one.
      EXPECT_EQ(Count(cronNow, "# BEGIN job-scheduler task VelmorcastTask\n"), 1u) << cronNow;
      if (pass == 0) {
        line = TaskLine(config);
        cron = cronNow;
        const auto f = velmo::SplitSchedFields(line);
        // Fourteen fields, indices 0 to 13, the range the rows' field maps use.
        ASSERT_EQ(f.size(), 14u) << line;
        for (const auto& [i, v] : r.fields) EXPECT_EQ(f[i], v) << "field " << i << " of " << line;
      } else {
        EXPECT_EQ(TaskLine(config), line);
        EXPECT_EQ(cronNow, cron);
      }
    }
  }
}

// Kinds cron cannot run are refused by the component: the message and
// log line, the window open, the old task and file untouched. A password
// goes to the credentials file only.
TEST_F(ScheduleTest, RegistrationFailuresKeepTheWindowAndTheOldTask) {
  WriteConfig("Scheduled Servers\r\n" + kServers);
  {
    // A first successful save with a password sets up the old task, the crontab and the
    // credentials file that every refused row must leave untouched.
    frmScheduleInput w(nullptr);
    w.Form_Load();
    w.show();
    w.strPassword = "S3cret-pw";
    w.cmdok->click();
    ASSERT_EQ(w.result(), QDialog::Accepted);
  }
  const std::string config = Config(), cron = velmo::test::TestHome::Slurp(home->CrontabFile());
  // The password is written only to this file beside the database, never to the settings file.
  const auto credFile = home->dir() / "VelmorcastTask.cred";
  const std::string cred = velmo::test::TestHome::Slurp(credFile);
  ASSERT_FALSE(TaskLine(config).empty());
  EXPECT_TRUE(std::filesystem::exists(credFile));
  const std::string refused = "The schedule settings could not be saved.\r\n";
  struct Row {
    std::string name;
    std::function<void(frmScheduleInput&)> setUp;
    std::string prompt;
  };
  // Idle (index 6) and logon (index 5) reach registration and fail there. The three account rows
  // are refused by the field check, so nothing is registered.
  const std::vector<Row> rows = {
      {"idle", [](frmScheduleInput& w) { w.cboScheduleTask->setCurrentIndex(6); },
       "The scheduled task could not be registered.\r\nA task that runs when the computer is idle cannot be "
       "scheduled with cron."},
      {"logon", [](frmScheduleInput& w) { w.cboScheduleTask->setCurrentIndex(5); },
       "The scheduled task could not be registered.\r\nA task that runs at user logon cannot be scheduled with cron."},
      // A value the settings file cannot carry is refused before anything
      // is registered.
      {"account ending with @",
       [](frmScheduleInput& w) {
         Retype(w.txtRunas, "CORP\\ops@");
         w.strPassword = "0ther-pw";
       },
       refused + "A field holds @@@, a line break or a control character, or ends with @: CORP\\ops@"},
      {"account holding @@@", [](frmScheduleInput& w) { Retype(w.txtRunas, "CORP\\a@@@b"); },
       refused + "A field holds @@@, a line break or a control character, or ends with @: CORP\\a@@@b"},
      {"account holding a control character", [](frmScheduleInput& w) { w.txtRunas->setText("CORP\\a\x1b"); },
       refused + "A field holds @@@, a line break or a control character, or ends with @: CORP\\a\\x1B"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ui->clear();
    frmSchedule schedule;
    frmScheduleInput w(&schedule);
    w.Form_Load();
    w.show();
    r.setUp(w);
    w.cmdok->click();
    EXPECT_EQ(Prompts(), std::vector<std::string>{r.prompt});
    // Still identical in the row that sets a new password, so a refused save writes no
    // credentials.
    EXPECT_EQ(velmo::test::TestHome::Slurp(credFile), cred);
    // Every refusal uses the exclamation icon and the product title.
    EXPECT_EQ(ui->shown()[0].buttons, velmo::ui::vbExclamation);
    EXPECT_EQ(ui->shown()[0].title, kProductTitle);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Config(), config);
    EXPECT_EQ(velmo::test::TestHome::Slurp(home->CrontabFile()), cron);
  }
  // Only the idle and logon rows log a registration failure, because the field-check refusals stop
  // before registration.
  EXPECT_EQ(Count(ErrorLog(), "SaveScheduledTask Registration Failure"), 2u) << ErrorLog();
  // The password from the first save must appear in none of the three texts.
  for (const std::string& text : {Config(), cron, ErrorLog()})
    EXPECT_EQ(text.find("S3cret-pw"), std::string::npos);
}

// A settings file that cannot be rewritten is refused before anything is
// registered; one that becomes so while the task is being registered is
// reported as such, the task left registered.
TEST_F(ScheduleTest, TheSettingsFileIsCheckedBeforeTheTaskIsRegistered) {
  const std::string path = ConfigFile().string();
  // A crontab program that swaps the settings file for a named pipe while
  // it installs the table, then does what the stand-in does.
  const auto swapper = home->dir() / "crontab-swapping";
  std::ofstream(swapper) << "#!/bin/sh\nif [ \"$1\" = - ]; then rm -f '" << path << "' && mkfifo '" << path
                         << "'; fi\nexec '" << velmo::test::TestHome::CrontabStandIn().string() << "' \"$@\"\n";
  // Makes the script executable for the owner.
  std::filesystem::permissions(swapper, std::filesystem::perms::owner_all);
  struct Row {
    std::string name;
    bool swapNow;  // else while registering
    std::string prompt;
  };
  for (const Row& r : std::vector<Row>{
           {"a named pipe before OK", true,
            "The schedule settings could not be saved.\r\n" + path + ": The file is not a regular file."},
           {"a named pipe while registering", false,
            "The scheduled task was registered, but the schedule settings could not be saved.\r\n" + path +
                ": The file is not a regular file."}}) {
    SCOPED_TRACE(r.name);
    // Both files are removed so each row starts with no crontab, and the block count at the end
    // reflects that row alone.
    std::filesystem::remove(ConfigFile());
    std::filesystem::remove(home->CrontabFile());
    WriteConfig("Scheduled Servers\r\n" + kServers);
    ui->clear();
    frmScheduleInput w(nullptr);
    w.Form_Load();
    w.show();
    // A pipe in place before OK is caught by the check before registering, so no crontab block is
    // written.
    if (r.swapNow) {
      std::filesystem::remove(ConfigFile());
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
      ::setenv("VELMORCAST_CRONTAB", swapper.c_str(), 1);
    }
    w.cmdok->click();
    ::setenv("VELMORCAST_CRONTAB", velmo::test::TestHome::CrontabStandIn().c_str(), 1);
    EXPECT_EQ(Prompts(), std::vector<std::string>{r.prompt});
    EXPECT_TRUE(w.isVisible());
    // The pipe stays in both cases; a refused save does not replace it with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(ConfigFile()));
    EXPECT_NE(ErrorLog().find(path + ": The file is not a regular file.      SaveScheduledTask Config File Write Failure"),
              std::string::npos);
    const std::string cron = velmo::test::TestHome::Slurp(home->CrontabFile());
    // Zero blocks when refused up front, one when the pipe appeared during registration and the
    // task stayed registered.
    EXPECT_EQ(Count(cron, "# BEGIN job-scheduler task VelmorcastTask\n"), r.swapNow ? 0u : 1u) << cron;
  }
}

// Proceed, OK in the input window, then Cancel here keeps the server
// lines; Cancel in the input window, then "&OK" registers the default
// daily task and writes every ticked server once.
TEST_F(ScheduleTest, ScheduleWindowKeepsServerLinesThroughTheWizard) {
  WriteConfig("Scheduled Servers\r\n" + kServers);
  {
    frmSchedule w;
    w.Form_Load();
    w.show();
    // Armed before cmdOperation[1] opens the input window. The callback changes the day interval
    // and confirms.
    WhenModal<frmScheduleInput>([](frmScheduleInput& input) {
      Retype(input.txtEverydays, "4");
      input.cmdok->click();
    });
    w.cmdOperation[1]->click();
    EXPECT_FALSE(w.blnIsCancelClicked);
    // The input window's OK has already written the task, with field 4 set to "4".
    EXPECT_EQ(velmo::SplitSchedFields(TaskLine(Config()))[4], "4");
    // Cancel here closes the window without dropping the server lines the file already had.
    w.cmdOperation[2]->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_NE(Config().find(kServers), std::string::npos) << Config();
  }
  frmSchedule w;
  w.Form_Load();
  w.show();
  WhenModal<frmScheduleInput>([](frmScheduleInput& input) { input.cmdCancel->click(); });
  w.cmdOperation[1]->click();
  // After the input window is cancelled, the same button acts as "&OK" and registers the default
  // task.
  EXPECT_TRUE(w.blnIsCancelClicked);
  w.cmdOperation[1]->click();
  EXPECT_FALSE(w.isVisible());
  const std::string config = Config();
  const auto f = velmo::SplitSchedFields(TaskLine(config));
  ASSERT_EQ(f.size(), 14u);
  // Default task: the current account, kind daily ("1"), every 1 day, field 12 "10" and field 13
  // "0".
  EXPECT_EQ(f[1], "CORP\\alice");
  EXPECT_EQ(f[2], "1");
  EXPECT_EQ(f[4], "1");
  EXPECT_EQ(f[12], "10");
  EXPECT_EQ(f[13], "0");
  // Each server is written once, although the window rewrites the server lines; "EX1@@@" is not
  // matched inside "EX10@@@".
  EXPECT_EQ(Count(config, "EX1@@@"), 1u) << config;
  EXPECT_EQ(Count(config, "EX10@@@"), 1u) << config;
  EXPECT_EQ(Count(config, "Scheduled Servers"), 1u);
}

// A default task that cannot be registered (the crontab program fails) is
// reported; the schedule window then writes its servers under the task
// line the file already had.
TEST_F(ScheduleTest, FailedDefaultTaskStillWritesTheServers) {
  // A complete 14-field task line; the trailing @@@ supplies an empty last field.
  const std::string oldTask = "VelmorcastTask.job@@@CORP\\bob@@@1@@@09:05@@@2@@@@@@0@@@0@@@03/01/2024@@@@@@0@@@0@@@0@@@";
  WriteConfig("Scheduled Servers\r\n" + oldTask + "\r\n" + kServers);
  ::setenv("VELMORCAST_CRONTAB", "/bin/false", 1);
  frmSchedule w;
  w.Form_Load();
  w.show();
  WhenModal<frmScheduleInput>([](frmScheduleInput& input) { input.cmdCancel->click(); });
  // The first click opens the input window, which is cancelled; the second registers the default
  // task.
  w.cmdOperation[1]->click();
  w.cmdOperation[1]->click();
  // Only the registration failure is shown; writing the servers raises no further box.
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_EQ(Prompts()[0].rfind("The scheduled task could not be registered.\r\n", 0), 0u) << Prompts()[0];
  EXPECT_NE(ErrorLog().find("SaveScheduledTask Registration Failure"), std::string::npos);
  EXPECT_FALSE(w.isVisible());
  // The failed default task does not replace the task line the file already had.
  EXPECT_EQ(TaskLine(Config()), oldTask);
  EXPECT_EQ(Count(Config(), "EX1@@@"), 1u);
  EXPECT_EQ(Count(Config(), "EX10@@@"), 1u);
}

// A crontab program that never answers: OK in the schedule input window
// waits with the windows painted and a status text, no longer than the
// call's bound, then says why with the window left open; Esc gives the
// wait up at once, with no box. Nothing is registered either way.
TEST_F(ScheduleTest, OKWaitsForTheCrontabNoLongerThanItsBoundAndEscStopsIt) {
  using Clock = std::chrono::steady_clock;
  // The main window is created on the heap and deleted at the end, because its status panel is
  // read during the wait.
  Mdifrm* main = new Mdifrm();
  main->iConnectCount = 1;  // no start-up connect
  main->show();
  Pump();
  velmo::scheduler::SetProgramWaitHook(DirectoryWaitHook);  // as the program does
  // A 2 s bound keeps the no-answer pass short; it is reset to 30 s at the end.
  velmo::scheduler::CronTable::SetAnswerBound(std::chrono::seconds(2));
  const auto silent = home->dir() / "crontab-silent";
  // A crontab program that never exits and never writes anything.
  std::ofstream(silent) << "#!/bin/sh\nwhile :; do sleep 1; done\n";
  std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
  ::setenv("VELMORCAST_CRONTAB", silent.c_str(), 1);
  WriteConfig("Scheduled Servers\r\n" + kServers);
  const std::string config = Config();
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Esc" : "no answer");
    ui->clear();
    // Cleared so the status text read during the wait comes from this pass.
    main->Panel(1)->setText("");
    frmScheduleInput w(nullptr);
    w.Form_Load();
    w.show();
    // The moments: each time events run inside the wait.
    int turns = 0;
    std::string waiting;
    Clock::time_point pressedAt{};
    QTimer moments;
    moments.setInterval(10);
    // cmdok->click() blocks, so this 10 ms timer can fire only while the wait runs the event loop;
    // it does nothing unless work is under way.
    QObject::connect(&moments, &QTimer::timeout, [&] {
      if (!velmo::WorkUnderWay::Any()) return;
      // The first turn records the status text and, in the no-answer pass, a screenshot of the
      // painted windows.
      if (turns++ == 0) {
        waiting = main->Panel(1)->text().toStdString();
        if (!escape) velmo::test::SaveShot(main, "schedule-crontab-wait");
      }
      // In the Esc pass the key is sent on the first turn, so the wait should end long before the
      // 2 s bound.
      if (escape && turns == 1) {
        pressedAt = Clock::now();
        QTest::keyClick(&w, Qt::Key_Escape);
      }
    });
    moments.start();
    const auto t0 = Clock::now();
    w.cmdok->click();
    moments.stop();
    EXPECT_GT(turns, 0) << "events ran while OK waited";
    EXPECT_EQ(waiting, "Waiting for the crontab; Esc stops waiting.");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Config(), config);
    // The table was never read back, so nothing was installed and no crontab file exists.
    EXPECT_FALSE(std::filesystem::exists(home->CrontabFile()));
    if (escape) {
      // The box not shown and the status text tell that Esc, not the
      // bound, ended the wait; the clock only catches a hang.
      EXPECT_LT(Clock::now() - pressedAt, velmo::test::HangBound(std::chrono::seconds(10)));
      EXPECT_EQ(Prompts(), std::vector<std::string>{});
      EXPECT_EQ(main->Panel(1)->text().toStdString(), "Stopped waiting for the crontab.");
    } else {
      EXPECT_LT(Clock::now() - t0, velmo::test::HangBound(std::chrono::seconds(10)));
      // The message names the program and its "-l" argument, and gives the bound in seconds.
      EXPECT_EQ(Prompts(), std::vector<std::string>{"The scheduled task could not be registered.\r\n"
                                                    "The crontab could not be read (" +
                                                    silent.string() + " -l): The crontab did not answer within 2 s"});
      EXPECT_NE(ErrorLog().find("SaveScheduledTask Registration Failure"), std::string::npos);
    }
  }
  ::setenv("VELMORCAST_CRONTAB", velmo::test::TestHome::CrontabStandIn().c_str(), 1);
  // Puts back the global bound and wait hook so later tests start with the values they expect.
  velmo::scheduler::CronTable::SetAnswerBound(std::chrono::seconds(30));
  velmo::scheduler::SetProgramWaitHook(nullptr);
  main->close();
  delete main;
  Pump();
}
