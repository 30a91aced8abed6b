// What the project's pages share of their look: the dry run's report and
// the capture's session page.
#pragma once

namespace run {

inline constexpr const char kPageStyle[] = R"(
body { font-family: "Segoe UI", Helvetica, Arial, sans-serif; color: #222; margin: 24px 32px; max-width: 1450px; }
h1 { font-size: 24px; margin: 0 0 4px 0; }
h2 { font-size: 18px; margin: 28px 0 8px 0; border-bottom: 1px solid #ddd; padding-bottom: 4px; }
.sub { color: #555; font-size: 14px; }
table { border-collapse: collapse; font-size: 14px; }
td, th { padding: 4px 10px; text-align: left; vertical-align: top; border-bottom: 1px solid #eee; }
th { background: #f4f4f4; }
td.num { text-align: right; font-family: Consolas, "DejaVu Sans Mono", monospace; white-space: nowrap; }
pre { font-size: 13px; background: #fafafa; border: 1px solid #eee; padding: 10px; overflow-x: auto; }
.none { color: #666; }
)";

}  // namespace run
