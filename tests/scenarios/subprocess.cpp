/*
 * Runs a child program with its output captured in files inside a fresh temporary directory, then
 * returns the text and exit state as one Outcome. The parent polls for the child until a deadline,
 * and reads and deletes the files only once the child has been reaped. The remaining helpers find
 * executables on PATH and turn captured text into lines or a printable report.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace scenario {

namespace {

// A file that can't be opened gives an empty string, so a child that failed before creating its
// files reads as having no output.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string makeTempDir() {
  // mkdtemp rewrites the trailing X characters in place, hence the mutable, null-terminated copy.
  std::string pattern = (std::filesystem::temp_directory_path() / "vx-scenario-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

Outcome runProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& workDir,
                   int timeoutSeconds) {
  const std::string dir = makeTempDir();
  const std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    // _exit skips the atexit handlers and stdio buffers inherited from the parent; 126 marks
    // failed setup and 127 a failed exec.
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Unsetting comes first, so a name in both lists ends up set. execvp then searches the PATH
    // left by these changes.
    for (const std::string& name : env.unset) unsetenv(name.c_str());
    for (const auto& kv : env.set) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Outcome o;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (true) {
    // WNOHANG returns 0 while the child is still running, which lets the loop check the deadline.
    const pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This blocking wait reaps the killed child, leaving no zombie.
      waitpid(pid, &wstatus, 0);
      o.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!o.timedOut && WIFEXITED(wstatus)) {
    o.exited = true;
    o.status = WEXITSTATUS(wstatus);
  }
  o.out = readFile(outPath);
  o.err = readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  rmdir(dir.c_str());
  return o;
}

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream s(path);
  std::string dir;
  while (std::getline(s, dir, ':')) {
    // Empty PATH entries are skipped, not taken as the current directory.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string describe(const Outcome& o) {
  std::ostringstream s;
  s << "exited=" << o.exited << " status=" << o.status << (o.timedOut ? " (timed out)" : "") << "\n--- stdout\n"
    << o.out << "--- stderr\n"
    << o.err;
  return s.str();
}

// A final newline adds no empty element: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace scenario
