// The Report record lives in report/report.h (library korvo_report). These names keep the
// code written against its former place compiling; new code uses korvo::report directly.
#pragma once

#include "report/report.h"

namespace korvo::reportgen {

using report::JSON;
using report::Narrative;
using report::Now;
using report::Report;
using report::WriteJSON;
using report::WriteJSONTo;

}  // namespace korvo::reportgen
