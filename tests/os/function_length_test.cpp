// No function of the emulator, the decoder and the dry run's readers is
// longer than 60 lines: a long one is split where its parts say what they
// do. Function bodies are found as the braces that follow a parameter list
// (comments, strings and character literals set aside).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The text with comments, strings and character literals blanked, lines kept.
std::string code(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto blankTo = [&](size_t end) {
      for (size_t k = i; k < end && k < out.size(); ++k)
        if (out[k] != '\n') out[k] = ' ';
      i = end;
    };
    if (out.compare(i, 2, "//") == 0) {
      blankTo(out.find('\n', i));
    } else if (out.compare(i, 2, "/*") == 0) {
      blankTo(out.find("*/", i) + 2);
    } else if (out[i] == '"' || out[i] == '\'') {
      const char quote = out[i];
      size_t j = i + 1;
      while (j < out.size() && out[j] != quote && out[j] != '\n') j += out[j] == '\\' ? 2 : 1;
      ++i;
      blankTo(j);
    }
  }
  return out;
}

// "FILE:LINE: N lines" for each function body longer than `most` lines.
std::vector<std::string> longFunctions(const fs::path& file, int most) {
  std::ifstream in(file, std::ios::binary);
  const std::string text = code(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  static const std::regex kHead(R"(\)\s*(const)?\s*(override)?\s*(noexcept)?\s*$)");
  static const std::regex kStatement(R"(\b(if|for|while|switch|catch)\s*\(.*\)\s*$)");
  struct Open {
    int line;
    bool function;
  };
  std::vector<Open> open;
  std::vector<std::string> found;
  int line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    } else if (text[i] == '{') {
      // What stands before the brace, on its line or the last line with text.
      std::string before = text.substr(lineStart, i - lineStart);
      for (size_t back = lineStart; before.find_first_not_of(" \t") == std::string::npos && back > 1;) {
        const size_t from = text.rfind('\n', back - 2);
        const size_t start = from == std::string::npos ? 0 : from + 1;
        before = text.substr(start, back - 1 - start);
        back = start;
      }
      const bool function = std::regex_search(before, kHead) && !std::regex_search(before, kStatement);
      open.push_back({line, function});
    } else if (text[i] == '}' && !open.empty()) {
      const Open o = open.back();
      open.pop_back();
      const bool outermost = std::none_of(open.begin(), open.end(), [](const Open& x) { return x.function; });
      if (o.function && outermost && line - o.line + 1 > most)
        found.push_back(file.string() + ":" + std::to_string(o.line) + ": " + std::to_string(line - o.line + 1) +
                        " lines");
    }
  }
  return found;
}

TEST(FunctionLength, NoneOverSixtyLinesInTheDryRunTheEmulatorAndTheDecoder) {
  const fs::path root = VX_SOURCE_DIR;
  std::vector<fs::path> files;
  auto source = [](const fs::path& p) { return p.extension() == ".cpp" || p.extension() == ".h"; };
  for (const char* folder : {"tools/board", "programs/vx-decode"})
    for (const fs::directory_entry& e : fs::directory_iterator(root / folder))
      if (source(e.path())) files.push_back(e.path());
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / "src/dryrun"))
    if (source(e.path())) files.push_back(e.path());
  files.push_back(root / "programs/vx-testhost/cli.cpp");
  std::vector<std::string> found;
  for (const fs::path& f : files)
    for (const std::string& s : longFunctions(f, 60)) found.push_back(s);
  EXPECT_EQ(found, std::vector<std::string>{});
}

// The check itself finds a long function, and not a long class or namespace.
TEST(FunctionLength, TheCheckFindsALongFunction) {
  const fs::path file = fs::temp_directory_path() / "vx-function-length.cpp";
  std::string text = "namespace a {\nclass B {\n int f(int x) const {\n";
  for (int i = 0; i < 60; ++i) text += "  if (x) { x = 1; }  // }\n";
  text += " }\n};\n}\n";
  std::ofstream(file, std::ios::binary) << text;
  EXPECT_EQ(longFunctions(file, 60), std::vector<std::string>{file.string() + ":3: 62 lines"});
  fs::remove(file);
}

}  // namespace
