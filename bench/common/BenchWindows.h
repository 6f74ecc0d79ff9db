#pragma once
// What the benchmarks that drive the main program's windows share: the
// large sample directory started for the run, the main window and a browse
// window on a server opened as the connect step opens them (offscreen).
#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "Mdifrm.h"
#include "QtNotices.h"
#include "SampleDirectory.h"
#include "TestHome.h"
#include "Ui.h"
#include "frmExch.h"
#include "modExch.h"

namespace velmo::bench {

inline void Pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The program's application object, offscreen unless QT_QPA_PLATFORM says
// otherwise; closing the last window does not quit it.
inline std::unique_ptr<QApplication> WindowApp(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  velmo::DropPlatformPluginWarnings();
  auto app = std::make_unique<QApplication>(argc, argv);
  app->setQuitOnLastWindowClosed(false);
  return app;
}

// The sample's provider files, and no box waiting for a user.
inline void UnattendedWithSampleProviders() {
  ::setenv("VELMORCAST_PROVIDERS", (velmo::test::TestHome::SourceDir() / "sample" / "providers").c_str(), 1);
  velmo::ui::SetUi(std::make_shared<velmo::ui::UnattendedUi>());
}

// A private sample directory with `mailboxes` in cn=Bulk
// (scripts/sample-slapd.sh --large); nullptr, told on stderr, when it
// cannot be started.
inline std::unique_ptr<velmo::test::PrivateSlapd> StartLargeSample(long mailboxes) {
  std::cout << "starting a sample directory with " << mailboxes << " mailboxes in cn=Bulk ..." << std::endl;
  try {
    return std::make_unique<velmo::test::PrivateSlapd>("--large " + std::to_string(mailboxes));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return nullptr;
  }
}

// The main window, shown, with no start-up connect.
inline Mdifrm* OpenMainWindow() {
  auto* main = new Mdifrm();
  main->iConnectCount = 1;
  main->show();
  Pump();
  return main;
}

// A browse window on the server, shown.
inline frmExch* OpenBrowseWindow(const std::string& server, const std::string& organization, const std::string& site) {
  auto* w = new frmExch();
  OpenExchWindowSlot(w);
  w->strServerName = server;
  w->strOrganizationName = organization;
  w->strSiteName = site;
  w->Window()->show();
  Pump();
  return w;
}

}  // namespace velmo::bench
