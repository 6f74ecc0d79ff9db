/*
 * Stands in for the print component so tests can check what a window asked it to print.
 * InstallRecordingPrinter registers a factory under the component's name, so each object the
 * program creates writes its calls as texts into one shared static list. The grid and the output
 * callback are static too, so every instance shares them. Installing clears all three before
 * registering; uninstalling drops the callback and the registration.
 */
#pragma once
// A print component that records what it is given, for tests of the
// windows that hand grids to it. InstallRecordingPrinter() puts it in place
// of the real component; UninstallRecordingPrinter() takes it away again.
#include <functional>
#include <string>
#include <vector>

#include "ComFactory.h"
#include "IVLMRPrinter.h"

struct RecordingPrinter : velmo::com::ComObject, IVLMRPrinter {
  // The calls of every instance in the order they came, such as "FixedRowShade=1"; only
  // InstallRecordingPrinter clears it.
  static inline std::vector<std::string> calls;
  // The grid last given to SourceGrid by any instance, kept as a plain pointer.
  static inline velmo::FlexGrid* grid = nullptr;
  // Called with each ShowPreview and PrintReport, when set.
  static inline std::function<void(const std::string&)> onOutput;
  static void Call(const std::string& c) {
    calls.push_back(c);
    if (onOutput) onOutput(c);
  }
  // Only the printer interface id is answered; any other id yields nullptr, as if the object did
  // not offer it.
  void* QueryInterface(std::string_view iid) override {
    return iid == IVLMRPrinter::IID ? static_cast<IVLMRPrinter*>(this) : nullptr;
  }
  void ProductName(const std::string& n) override { calls.push_back("ProductName=" + n); }
  std::string ProductName() const override { return ""; }
  void SourceGrid(velmo::FlexGrid* g) override { grid = g; }
  void Title1(const std::string& m, int a, const std::string& f, int s) override { Title("Title1", m, a, f, s); }
  void Title2(const std::string& m, int a, const std::string& f, int s) override { Title("Title2", m, a, f, s); }
  // The date is "<now>"; a note after it stays.
  void Title3(const std::string& m, int a, const std::string& f, int s) override {
    // For example "01/02 10:00    draft" is recorded as "<now>    draft", since the note keeps its
    // four leading spaces, while a text without four spaces becomes "<now>".
    const size_t note = m.find("    ");
    Title("Title3", m.empty() ? "" : "<now>" + (note == std::string::npos ? "" : m.substr(note)), a, f, s);
  }
  void TitleSeprator(bool on) override { calls.push_back(std::string("TitleSeprator=") + (on ? "1" : "0")); }
  bool TitleSeprator() const override { return false; }
  void FixedRowShade(bool on) override { calls.push_back(std::string("FixedRowShade=") + (on ? "1" : "0")); }
  bool FixedRowShade() const override { return false; }
  void ShowPreview() override { Call("ShowPreview"); }
  void PrintReport() override {
    // Kept per object, so LastJobOutcome gives Printed only on the object whose PrintReport ran.
    printed_ = true;
    Call("PrintReport=" + std::string(CurrentPrinterName()));
  }
  PrintJobOutcome LastJobOutcome() const override { return printed_ ? PrintJobOutcome::Printed : PrintJobOutcome::None; }
  bool IsDefaultPrinter() override { return true; }
  int FixedRows() const override { return 0; }
  double StartRow() const override { return 0; }
  void StartRow(double) override { calls.push_back("StartRow"); }
  void FixedColShade(bool) override { calls.push_back("FixedColShade"); }
  bool FixedColShade() const override { return false; }
  void HeaderSource(QObject*) override { calls.push_back("HeaderSource"); }
  void HeaderSeprator(bool) override { calls.push_back("HeaderSeprator"); }
  bool HeaderSeprator() const override { return false; }
  void HeaderBorder(bool) override { calls.push_back("HeaderBorder"); }
  bool HeaderBorder() const override { return true; }
  void GridBorder(bool) override { calls.push_back("GridBorder"); }
  bool GridBorder() const override { return true; }
  bool printed_ = false;
  // Example: Title("Title1", "Stock", 2, "Arial", 12) records "Title1(Stock,2,Arial,12)".
  static void Title(const char* n, const std::string& m, int a, const std::string& f, int s) {
    calls.push_back(std::string(n) + "(" + m + "," + std::to_string(a) + "," + f + "," + std::to_string(s) + ")");
  }
};

inline void InstallRecordingPrinter() {
  RecordingPrinter::calls.clear();
  RecordingPrinter::grid = nullptr;
  RecordingPrinter::onOutput = nullptr;
  velmo::com::RegisterBuiltin("VLMRPreview.IVLMRPrinter", [] { return new RecordingPrinter; });
}
inline void UninstallRecordingPrinter() {
  // The calls and grid stay as they are, so a test can still check them after uninstalling.
  RecordingPrinter::onOutput = nullptr;
  velmo::com::UnregisterBuiltin("VLMRPreview.IVLMRPrinter");
}
