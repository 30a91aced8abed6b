/*
 * Gathers the problems found in an input, keeping those with the lowest line numbers in line order
 * up to a fixed limit and counting the rest, then throws a non-empty list as one InputError.
 */
#include "base/errors.h"

#include <algorithm>
#include <string>
#include <utility>

namespace run {

void ProblemList::push_back(Problem p) {
  ++total_;
  // After every kept one of its line or before, as a stable sort would put it.
  const auto at = std::upper_bound(kept_.begin(), kept_.end(), p.line,
                                   [](int line, const Problem& q) { return line < q.line; });
  // In a full list a problem that sorts last is only counted; an earlier one goes in and pushes
  // the last one out.
  if (at == kept_.end() && kept_.size() >= kProblemsListed) return;
  kept_.insert(at, std::move(p));
  if (kept_.size() > kProblemsListed) kept_.pop_back();
}

void ProblemList::append(const ProblemList& other) {
  for (const Problem& p : other.kept_) push_back(p);
  // push_back counted the kept ones already, so a list of 10 with 4 kept adds the other 6 here.
  total_ += other.total_ - other.kept_.size();
}

void throwProblems(const std::string& file, const ProblemList& problems) {
  if (problems.empty()) return;
  auto where = [&](const Problem& p) { return file + (p.line > 0 ? ":" + std::to_string(p.line) : std::string()); };
  std::string whole;
  for (size_t i = 0; i < problems.size(); ++i) {
    if (i) whole += "\n";
    whole += where(problems[i]) + ": " + problems[i].message;
  }
  if (problems.total() > problems.size()) {
    whole += "\n" + file + ": and " + std::to_string(problems.total() - problems.size()) + " more refused (" +
             std::to_string(problems.total()) + " in all)";
  }
  // The early return on an empty list makes index 0 valid; it holds the lowest line.
  InputError e(whole, file, problems[0].line, problems[0].message);
  e.setProblems(std::vector<Problem>(problems.begin(), problems.end()), problems.total());
  throw e;
}

void throwProblems(const std::string& file, const std::vector<Problem>& problems) {
  ProblemList list;
  for (const Problem& p : problems) list.push_back(p);
  throwProblems(file, list);
}

}  // namespace run
