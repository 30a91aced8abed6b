// The position window as Windows shows it: the real DLL in the test host,
// checked from outside with the window functions a user's tools would use.
//
//   window_check [--hold MS]
//
// Runs each scenario in a process of its own (the DLL and its window live
// as long as the process) and prints "PASS name" or "FAIL name" per check;
// the exit status is non-zero when any check failed. The plug-in and the
// board emulator (FTD2XX.dll) are found beside the program. With --hold the
// "keep" scenario (all rows shown) prints "WINDOW left top right bottom" and
// keeps its window on screen for MS milliseconds, for a screenshot.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"

namespace {

int failures = 0;
std::string scenario;

// WM_SETTEXT messages reaching a subclassed edit control.
int textSets = 0;
WNDPROC editProc = nullptr;
LRESULT CALLBACK countingEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETTEXT) ++textSets;
  return CallWindowProcA(editProc, h, msg, wParam, lParam);
}

void check(bool ok, const std::string& name, const std::string& detail = "") {
  std::printf("%s %s: %s%s%s\n", ok ? "PASS" : "FAIL", scenario.c_str(), name.c_str(), detail.empty() ? "" : " -- ",
              detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// The window of this process with that title: other processes on the same
// desktop (tests running side by side) may show a window of the same title.
HWND findOwnWindow(const char* title) {
  for (HWND h = FindWindowExA(nullptr, nullptr, nullptr, title); h; h = FindWindowExA(nullptr, h, nullptr, title)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == GetCurrentProcessId()) return h;
  }
  return nullptr;
}

std::string windowText(HWND h) {
  char buf[512] = {0};
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

std::string className(HWND h) {
  char buf[64] = {0};
  GetClassNameA(h, buf, sizeof buf);
  return buf;
}

bool sameNoCase(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string profileWith(bool dlg, bool y) {
  return std::string("<?xml version=\"1.0\"?>\n<profile>\n  <Preferences><Units>mm</Units></Preferences>\n"
                     "  <Vostrel-Axis-USB>\n    <Dlg>") +
         (dlg ? "True" : "False") + "</Dlg>\n    <Axis><X>True</X><Y>" + (y ? "True" : "False") +
         "</Y><Z>True</Z></Axis>\n  </Vostrel-Axis-USB>\n</profile>\n";
}

// The font's character cell, measured as dialog units are; the layout is
// given for a 6 x 13 cell.
SIZE fontCell(HWND window, HFONT font) {
  SIZE cell{6, 13};
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  SIZE extent{};
  if (GetTextMetricsA(dc, &tm) &&
      GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &extent)) {
    cell.cx = (extent.cx / 26 + 1) / 2;
    cell.cy = tm.tmHeight;
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return cell;
}

SIZE textSize(HWND window, HFONT font, const char* text) {
  SIZE size{};
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
  if (GetTextMetricsA(dc, &tm)) size.cy = tm.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size;
}

RECT clientRectOf(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ScreenToClient(parent, &tl);
  ScreenToClient(parent, &br);
  return RECT{tl.x, tl.y, br.x, br.y};
}

std::string rectText(const RECT& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%ld,%ld %ldx%ld)", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return buf;
}

char localeSeparator() {
  char sep[8] = {0};
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, sizeof sep) > 0 && sep[0] ? sep[0] : '.';
}

// "-3.2500" with the user's separator.
std::string f4(const char* pointText) {
  std::string s = pointText;
  for (char& c : s)
    if (c == '.') c = localeSeparator();
  return s;
}

struct Child {
  const char* name;
  const char* cls;
  int x, y, w, h;  // for a 6 x 13 cell
  const char* text;
};
const Child kChildren[6] = {
    {"textBoxX", "Edit", 116, 37, 100, 20, nullptr}, {"textBoxY", "Edit", 116, 63, 100, 20, nullptr},
    {"textBoxZ", "Edit", 116, 89, 100, 20, nullptr}, {"labelX", "Static", 69, 40, 41, 13, "X DRO"},
    {"labelY", "Static", 69, 66, 41, 13, "Y DRO"},   {"labelZ", "Static", 69, 92, 41, 13, "Z DRO"},
};

// The window's children in creation order, which is the tab order.
std::vector<HWND> children(HWND window) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

void checkLayout(HWND window, const std::vector<HWND>& kids, bool yShown) {
  check(kids.size() == 6, "six controls", std::to_string(kids.size()));
  if (kids.size() != 6) return;
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(kids[0], WM_GETFONT, 0, 0));
  if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const SIZE cell = fontCell(window, font);
  auto sx = [&](int v) { return MulDiv(v, cell.cx, 6); };
  auto sy = [&](int v) { return MulDiv(v, cell.cy, 13); };
  RECT client{};
  GetClientRect(window, &client);
  check(client.right == sx(284) && client.bottom == sy(147), "client area 284 x 147 scaled to the font",
        rectText(client) + " cell " + std::to_string(cell.cx) + "x" + std::to_string(cell.cy));

  for (int i = 0; i < 6; ++i) {
    const Child& c = kChildren[i];
    HWND h = kids[static_cast<size_t>(i)];
    const std::string n = c.name;
    check(sameNoCase(className(h), c.cls), n + " is " + c.cls, className(h));
    const LONG style = GetWindowLongA(h, GWL_STYLE);
    if (c.text) {
      check(windowText(h) == c.text, n + " text", windowText(h));
    } else {
      check((style & ES_RIGHT) != 0, n + " aligned right");
      check((style & WS_TABSTOP) != 0, n + " tab stop");
    }
    const RECT r = clientRectOf(window, h);
    SIZE want{sx(c.w), sy(c.h)};
    if (c.text) want = textSize(window, font, c.text);  // sized to its text
    check(r.left == sx(c.x) && r.top == sy(c.y) && r.right - r.left == want.cx && r.bottom - r.top == want.cy,
          n + " position and size", rectText(r));
    const bool row = (i % 3) != 1 || yShown;
    check(((style & WS_VISIBLE) != 0) == row, n + (row ? " shown" : " hidden"));
  }
}

void checkTexts(const std::vector<HWND>& kids, const char* x, const char* y, const char* z, const std::string& when) {
  if (kids.size() != 6) return;
  check(windowText(kids[0]) == f4(x), "textBoxX " + when, windowText(kids[0]));
  check(windowText(kids[1]) == f4(y), "textBoxY " + when, windowText(kids[1]));
  check(windowText(kids[2]) == f4(z), "textBoxZ " + when, windowText(kids[2]));
}

void hold(testhost::Host& host, HWND window, int ms) {
  host.setDro(800, 125.4);
  host.setDro(801, -3.25);
  host.setDro(802, 0.0);
  RECT r{};
  GetWindowRect(window, &r);
  std::printf("WINDOW %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
  std::fflush(stdout);
  const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
  while (static_cast<LONG>(end - GetTickCount()) > 0) {
    host.update();
    Sleep(10);
  }
}

// The host's profile after StopPlug holds Dlg as given.
void checkSaved(const std::string& profile, bool dlg, bool y) {
  const std::string file = readFile(profile);
  const bool saved = file.find(std::string("<Dlg>") + (dlg ? "True" : "False") + "</Dlg>") != std::string::npos;
  check(saved, std::string("StopPlug saves Dlg ") + (dlg ? "True" : "False"), saved ? "" : file);
  check(file.find(std::string("<Y>") + (y ? "True" : "False") + "</Y>") != std::string::npos,
        "StopPlug keeps Axis/Y");
  check(file.find("<Units>mm</Units>") != std::string::npos, "the host's own settings survive");
}

int runScenario(const std::string& name, int holdMs) {
  scenario = name;
  const bool dlg = name != "hidden";
  const bool yShown = name != "shown";
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string profile = std::string(temp) + "vx-window-check-" + name + "-" +
                              std::to_string(GetCurrentProcessId()) + ".xml";
  writeFile(profile, profileWith(dlg, yShown));

  const std::string dir = testhost::executableDir();
  if (!testhost::Board::load()) {
    check(false, "board emulator loads", testhost::Board::lastError());
    return 1;
  }
  testhost::HostOptions options;
  options.printMessageBoxes = true;
  testhost::Host host(dir + "\\VostrelAxisUSB.dll", options);
  host.setDro(800, -3.25);
  host.setDro(801, 0.0);
  host.setDro(802, 12.5);
  host.start(profile);
  host.update();

  HWND window = findOwnWindow("XYZDemoDialog");
  check(window != nullptr, "window found by its title");
  if (!window) return 1;
  check(windowText(window) == "XYZDemoDialog", "title", windowText(window));
  check((GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, "always on top");
  check(GetWindow(window, GW_OWNER) == nullptr && GetParent(window) == nullptr, "top-level window");
  check(IsWindowVisible(window) == (dlg ? TRUE : FALSE), dlg ? "shown per Dlg True" : "hidden per Dlg False");
  const std::vector<HWND> kids = children(window);
  checkLayout(window, kids, yShown);
  checkTexts(kids, "-3.2500", "0.0000", "12.5000", "after the first update");

  host.setDro(800, 1.00005);
  host.setDro(801, -0.00004);
  host.setDro(802, 123456789.12345);
  host.update();
  checkTexts(kids, "1.0001", "0.0000", "123456789.1235", "after new read-outs");
  if (kids.size() == 6) {
    // Texts set into the X box from now on, counted on their way in.
    textSets = 0;
    editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(kids[0], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&countingEditProc)));
    host.update();
    host.update();
    check(textSets == 0, "an unchanged read-out is not set again", std::to_string(textSets));
    SetWindowTextA(kids[0], "typed");
    host.update();
    check(windowText(kids[0]) == f4("1.0001"), "typed text replaced at the next update", windowText(kids[0]));
    check(textSets == 2, "typed text replaced with one set", std::to_string(textSets - 1));
    host.update();
    check(textSets == 2, "and not set again after", std::to_string(textSets - 2));
    SetWindowLongPtrA(kids[0], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc));
  }

  if (name == "keep" && holdMs > 0) hold(host, window, holdMs);
  if (name == "shown") {
    SendMessageA(window, WM_CLOSE, 0, 0);
    host.pumpMessages();
    check(IsWindow(window) != FALSE, "WM_CLOSE does not destroy");
    check(!IsWindowVisible(window), "WM_CLOSE hides");
    host.setDro(800, 2.5);
    host.update();
    checkTexts(kids, "2.5000", "0.0000", "123456789.1235", "refreshed while hidden");

    // Shown again from outside, then closed through the system menu.
    ShowWindow(window, SW_SHOW);
    SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    host.pumpMessages();
    check(IsWindow(window) != FALSE, "SC_CLOSE does not destroy");
    check(!IsWindowVisible(window), "SC_CLOSE hides");
    check(findOwnWindow("XYZDemoDialog") == window, "still the one window");
  }

  if (name == "hidden") {
    // The plug-in's menu item brings the hidden window back, in front; the
    // close box hides it again, so the profile still gets Dlg False.
    host.chooseMenuItem(1000);
    host.pumpMessages();
    check(IsWindowVisible(window) != FALSE, "picking the menu item shows the window");
    // In front of every other window of the host (windows of other
    // programs on the same display may be above; tests run side by side).
    bool ownAbove = false;
    for (HWND h = GetTopWindow(nullptr); h && h != window; h = GetWindow(h, GW_HWNDNEXT)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      if (pid == GetCurrentProcessId() && IsWindowVisible(h)) ownAbove = true;
    }
    check(!ownAbove, "picking the menu item brings the window in front of the host's windows");
    check((GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, "still always on top");
    SendMessageA(window, WM_CLOSE, 0, 0);
    host.pumpMessages();
    check(!IsWindowVisible(window), "WM_CLOSE hides it again");
  }

  check(host.messageBoxes().empty(), "no message box");
  host.stopPlug();
  // "shown" was closed by the user; "keep" is still visible; "hidden" never shown.
  checkSaved(profile, name == "keep", yShown);
  DeleteFileA(profile.c_str());
  return failures == 0 ? 0 : 1;
}

// The emulator loaded by a host that is not the test host: it says once,
// in a message box, that it answers in place of the USB driver.
int runEmulatorBox() {
  scenario = "emulator";
  const std::string dir = testhost::executableDir();
  // Loaded as a plain host would have it loaded, without telling it that a
  // test is in charge.
  HMODULE emulator = LoadLibraryA((dir + "\\FTD2XX.dll").c_str());
  check(emulator != nullptr, "FTD2XX.dll beside the program loads");
  if (!emulator) return 1;
  testhost::HostOptions options;
  options.printMessageBoxes = true;
  testhost::Host host(dir + "\\VostrelAxisUSB.dll", options);
  host.start("");
  host.update();
  std::vector<testhost::MessageBoxSeen> boxes = host.messageBoxes();
  check(boxes.size() == 1, "one message box at the link's opening", std::to_string(boxes.size()));
  if (!boxes.empty()) {
    check(boxes[0].caption == "Vostrel-Axis board emulator", "its caption", boxes[0].caption);
    check(boxes[0].text.find("answering in place of the USB driver") != std::string::npos, "says what answers",
          boxes[0].text);
    check(boxes[0].text.find("Capture: ") != std::string::npos, "says where the capture goes", boxes[0].text);
    // No configuration beside it here: no capture, and why.
    check(boxes[0].text.find("Capture: none: without vxemu-config.txt beside the emulator nothing is captured") !=
              std::string::npos,
          "says why there is no capture", boxes[0].text);
    check(boxes[0].text.find("remove FTD2XX.dll") != std::string::npos, "says how to remove it", boxes[0].text);
  }
  // Said once: a second open in the same process shows nothing.
  using OpenEx = ULONG(WINAPI*)(void*, ULONG, void**);
  auto openEx = reinterpret_cast<OpenEx>(GetProcAddress(emulator, "FT_OpenEx"));
  void* handle = nullptr;
  if (openEx) openEx(const_cast<char*>("Vostrel-Axis USB"), 2, &handle);
  host.update();
  check(host.messageBoxes().size() == boxes.size(), "only once");
  host.stopPlug();
  return failures == 0 ? 0 : 1;
}

// The emulator with a configuration beside it, as a user places both: a
// copy in a temporary folder of its own, with a bad line and a capture into
// a folder. The box names the configuration and its bad line with the file,
// and the session's capture, which is there.
int runConfiguredEmulatorBox(const std::string& dir) {
  scenario = "emulator-configured";
  const std::string caps = dir + "\\caps";
  CreateDirectoryA(caps.c_str(), nullptr);
  const std::string emulatorPath = dir + "\\FTD2XX.dll", config = dir + "\\vxemu-config.txt";
  check(CopyFileA((testhost::executableDir() + "\\FTD2XX.dll").c_str(), emulatorPath.c_str(), FALSE) != 0,
        "a copy of FTD2XX.dll in a folder of its own");
  {
    std::FILE* f = std::fopen(config.c_str(), "wb");
    if (f) {
      std::fputs("home X -300 -1 low\r\nhome Q 1 +1\r\ncapture caps\\\r\n", f);
      std::fclose(f);
    }
  }
  HMODULE emulator = LoadLibraryA(emulatorPath.c_str());
  check(emulator != nullptr, "the copy loads");
  if (!emulator) return 1;
  testhost::HostOptions options;
  options.printMessageBoxes = true;
  // The plug-in's own load of FTD2XX.dll by name finds the loaded copy.
  testhost::Host host(testhost::executableDir() + "\\VostrelAxisUSB.dll", options);
  host.start("");
  host.update();
  const std::vector<testhost::MessageBoxSeen> boxes = host.messageBoxes();
  check(boxes.size() == 1, "one message box", std::to_string(boxes.size()));
  std::string capture;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((caps + "\\vxemu-capture-*.txt").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    capture = caps + "\\" + found.cFileName;
    FindClose(search);
  }
  check(!capture.empty(), "the session's capture is in the configured folder");
  if (!boxes.empty()) {
    const std::string& text = boxes[0].text;
    check(text.find("Configuration: " + config + "\n  " + config + ":2: bad line 'home Q 1 +1'") != std::string::npos,
          "names the configuration and its bad line with the file", text);
    check(!capture.empty() && text.find("Capture: " + capture + " (read it with vx-decode)") != std::string::npos,
          "names the capture", text);
  }
  host.stopPlug();
  return failures == 0 ? 0 : 1;
}

// Removes a folder with everything below it.
void removeTree(const std::string& dir) {
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &f);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = f.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(path);
      else DeleteFileA(path.c_str());
    } while (FindNextFileA(h, &f));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// Runs one scenario in a child process; its lines go to our stdout.
bool runChild(const std::string& name, int holdMs, const std::string& dir = "") {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string cmd = std::string("\"") + self + "\" --scenario " + name;
  if (holdMs > 0) cmd += " --hold " + std::to_string(holdMs);
  if (!dir.empty()) cmd += " --dir \"" + dir + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return false;
  WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, dir;
  int holdMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scenario" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--hold" && i + 1 < argc) {
      holdMs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: window_check [--hold MS]\n");
      return 2;
    }
  }
  if (!only.empty()) {
    try {
      if (only == "emulator") return runEmulatorBox();
      if (only == "emulator-configured") return runConfiguredEmulatorBox(dir);
      return runScenario(only, holdMs);
    } catch (const std::exception& e) {
      check(false, "test host", e.what());
      return 1;
    }
  }
  bool ok = true;
  for (const char* name : {"shown", "hidden", "keep", "emulator"}) {
    scenario = name;
    const bool passed = runChild(name, std::string(name) == "keep" ? holdMs : 0);
    check(passed, "scenario");
    ok = ok && passed;
  }
  // A folder for the emulator's copy, its configuration and its capture,
  // removed once the child that used them has ended.
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder = std::string(temp) + "vx-window-check-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  scenario = "emulator-configured";
  const bool passed = runChild(scenario, 0, folder);
  check(passed, "scenario");
  ok = ok && passed;
  removeTree(folder);
  return ok ? 0 : 1;
}
