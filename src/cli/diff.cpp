// korvo diff <old-dir> <new-dir> [-o path] [-audit]: scans both versions, prints the changes in
// one line and writes the comparison page.
#include <cstdio>

#include "base/file.h"
#include "base/text.h"
#include "cli/internal/driver.h"
#include "cli/internal/term.h"
#include "reportgen/compare.h"

namespace korvo::cli {

base::Result<int> runDiff(const Invocation& inv) {
  // Both folders are required; further positional words are ignored.
  if (inv.args.size() < 2) return fatal("diff", "usage: korvo diff <old-dir> <new-dir> [-o compare.html]");
  const std::string& old_dir = inv.args[0];
  const std::string& new_dir = inv.args[1];
  // Both folders are checked before either scan starts, so a bad second path costs no scan of the
  // first.
  for (const std::string* dir : {&old_dir, &new_dir}) {
    if (!base::IsDir(*dir)) return fatal("diff", "not a directory: " + *dir);
  }

  Outf("→ analyzing OLD: {}\n", old_dir);
  // The old tree is scanned under the name "old" and the new one under its base name, both without
  // progress lines.
  KORVO_ASSIGN_OR_RETURN(reportgen::Report old_r, buildReport(old_dir, "old", inv.opts.audit, false));
  Outf("→ analyzing NEW: {}\n", new_dir);
  KORVO_ASSIGN_OR_RETURN(reportgen::Report new_r, buildReport(new_dir, base::BaseName(new_dir), inv.opts.audit, false));

  reportgen::Comparison c = reportgen::Compare(old_r, new_r);
  Outf("  Δ health {} → {} · endpoints +{}/-{} · deps +{}/-{}/~{} · notes +{}/-{}\n", c.health_old, c.health_new,
       c.endpoints_added.size(), c.endpoints_removed.size(), c.deps_added.size(), c.deps_removed.size(),
       c.deps_changed.size(), c.notes_added.size(), c.notes_resolved.size());

  // By default the page goes inside the new folder, named from the comparison's target with
  // "-diff.html" appended; -o replaces the whole path.
  std::string out = inv.opts.o.empty() ? base::CleanPath(new_dir + "/" + c.target + "-diff.html") : inv.opts.o;
  if (auto st = base::WriteFile(out, reportgen::CompareHTML(c), 0644); !st.ok()) return fatal("write", st.error());
  Outf("\ncomparison written: {}   (bilingual AR/EN — open in a browser)\n", out);
  return 0;
}

}  // namespace korvo::cli
