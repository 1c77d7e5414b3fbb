// korvo wizard: asks for folder after folder on the terminal, scans each with the audit, writes
// its report inside it and opens the report, until an empty line or the end of input.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "audit/audit.h"
#include "base/file.h"
#include "base/text.h"
#include "cli/internal/driver.h"
#include "cli/internal/term.h"
#include "reportgen/html.h"

namespace korvo::cli {

namespace {

void print(std::string_view s) { Out(s); }

// cleanPath undoes what pasting adds: surrounding white space (the line end too), then any
// quotes around the path.
std::string cleanPath(std::string_view line) {
  std::string_view s = base::TrimSpace(line);
  size_t first = s.find_first_not_of("\"'");
  if (first == std::string_view::npos) return "";
  size_t last = s.find_last_not_of("\"'");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

// The wizard always audits, whatever -audit says.
base::Result<int> runWizard(const Invocation&) {
  constexpr bool kAudit = true;
  std::string rule;
  for (int i = 0; i < 66; ++i) rule += "─";
  print("كورفو — وكيل استخبارات الأنظمة · korvo — a system-intelligence agent\n" + rule +
        "\n"
        "الصق مسار مجلد مشروعك وسيُكتب التقرير داخل المجلد نفسه ثم يُفتح تلقائيًّا.\n"
        "Paste your project folder's path; the report is written inside that folder and opened.\n"
        "\n"
        "  (للاستخدام المتقدم من سطر الأوامر: korvo <dir> [-audit] [-pdf] · korvo watch/run/status/digest)\n"
        "\n");
  std::string line;
  while (true) {
    print("مسار المجلد / folder path (Enter للخروج · to exit): ");
    if (!std::getline(std::cin, line)) break;
    std::string dir = cleanPath(line);
    if (dir.empty()) break;
    if (!base::IsDir(dir)) {
      print("✗ ليس مجلدًا صالحًا / not a valid folder: " + dir + "\n\n");
      continue;
    }
    std::string name = base::BaseName(dir);
    KORVO_ASSIGN_OR_RETURN(reportgen::Report r, buildReport(dir, name, kAudit, true));
    std::string out = base::CleanPath(dir + "/" + name + "-report.html");
    if (auto st = base::WriteFile(out, reportgen::HTML(r, audit::WebBase()), 0644); !st.ok()) {
      print("✗ تعذّرت كتابة التقرير / could not write the report: " + st.error().message() + "\n");
      continue;
    }
    print("\n✓ التقرير جاهز وفُتح في المتصفح / report ready, opening in your browser:\n  " + out + "\n\n");
    (void)openInBrowser(out);
  }
  return 0;
}

}  // namespace korvo::cli
