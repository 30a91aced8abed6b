// The package a machine builder gets from the Windows build: the install
// folder and the zip hold the plug-in for Mach3's PlugIns folder (the very
// DLL the tests ran, with its export and import tables and its version),
// the user's text, the board emulator in a folder of its own, and the dry
// run, which under Wine runs a program from the package and writes its
// report beside the program. The installer, made from the same folder,
// installs and uninstalls silently under Wine, and a reinstall keeps the
// user's files, the folder and the optional parts of the install before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host_runner.h"
#include "pe_info.h"
#include "support/foreign_names.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string packageName() { return std::string("VostrelAxisUSB-") + VX_PROJECT_VERSION + "-win32"; }

const std::set<std::string> kFiles = {
    "PlugIns/VostrelAxisUSB.dll", "README.txt",          "BoardEmulator/FTD2XX.dll", "BoardEmulator/vx-decode.exe",
    "BoardEmulator/README.txt",   "BoardEmulator/vxemu-config.txt",
    "DryRun/vx-dryrun.exe",       "DryRun/FTD2XX.dll",   "DryRun/machine.txt",       "DryRun/demo.nc",
    "Recorder/FTD2XX.dll",        "Recorder/vx-decode.exe", "Recorder/README.txt",
    "SHA256SUMS.txt"};

std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    build = windowsBuildDir();
    if (build.empty()) GTEST_SKIP() << "VX_WINDOWS_BUILD is not set";
    objdump = findOnPath("i686-w64-mingw32-objdump");
    if (objdump.empty()) GTEST_SKIP() << "i686-w64-mingw32-objdump is not installed";
    temp = makeTempDir();
  }
  void TearDown() override {
    std::error_code ec;
    if (!temp.empty()) fs::remove_all(temp, ec);
  }
  std::string build, objdump, temp;
};

TEST_F(Package, InstallFolderHoldsTheTestedDllTheTextsAndTheEmulatorOutsidePlugIns) {
  const std::string folder = temp + "/" + packageName();
  const Outcome o = runProcess({VX_CMAKE, "--install", build, "--prefix", folder});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_EQ(filesBelow(folder), kFiles);
  for (const auto& e : fs::directory_iterator(folder + "/PlugIns"))
    EXPECT_EQ(e.path().filename().string(), "VostrelAxisUSB.dll") << "only the plug-in in PlugIns";

  // Byte for byte the files the build made, which the Wine tests load.
  const std::string dll = readBytes(folder + "/PlugIns/VostrelAxisUSB.dll");
  ASSERT_FALSE(dll.empty());
  EXPECT_TRUE(dll == readBytes(build + "/src/plugin/VostrelAxisUSB.dll")) << "packaged DLL differs from the tested one";
  for (const char* emulator : {"BoardEmulator/FTD2XX.dll", "DryRun/FTD2XX.dll"})
    EXPECT_TRUE(readBytes(folder + "/" + emulator) == readBytes(build + "/tools/board/FTD2XX.dll")) << emulator;
  EXPECT_TRUE(readBytes(folder + "/DryRun/vx-dryrun.exe") == readBytes(build + "/tools/testhost/vx-dryrun.exe"));
  EXPECT_TRUE(readBytes(folder + "/Recorder/FTD2XX.dll") == readBytes(build + "/tools/recorder/FTD2XX.dll"));

  // The export and import tables as the build's own checks require them.
  const Outcome p = runProcess({objdump, "-p", folder + "/PlugIns/VostrelAxisUSB.dll"});
  ASSERT_TRUE(p.exited && p.status == 0) << describe(p);
  const PeInfo pe = readPe(p.out);
  EXPECT_EQ(pe.format, "pei-i386");
  EXPECT_EQ(pe.exports, kExports);
  ASSERT_FALSE(pe.imports.empty()) << p.out;
  for (const std::string& name : pe.imports) EXPECT_TRUE(isSystemDll(name)) << "imports " << name;

  // Stripped: no debug sections.
  const Outcome h = runProcess({objdump, "-h", folder + "/PlugIns/VostrelAxisUSB.dll"});
  ASSERT_TRUE(h.exited && h.status == 0) << describe(h);
  EXPECT_EQ(h.out.find("debug"), std::string::npos) << h.out;

  // Every packaged program and library carries the project's version and
  // says what it is (the emulator has the driver's name, so its description
  // is what tells them apart), read back from the files.
  int major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(VX_PROJECT_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  const struct {
    const char* file;
    const char* originalName;
    const char* description;  // a part of it
    uint32_t fileType;        // VFT_APP 1, VFT_DLL 2
  } versioned[] = {
      {"PlugIns/VostrelAxisUSB.dll", "VostrelAxisUSB.dll", "Mach3 device plug-in", 2},
      {"BoardEmulator/FTD2XX.dll", "FTD2XX.dll", "Vostrel-Axis board emulator", 2},
      {"BoardEmulator/vx-decode.exe", "vx-decode.exe", "capture decoder", 1},
      {"DryRun/FTD2XX.dll", "FTD2XX.dll", "Vostrel-Axis board emulator", 2},
      {"DryRun/vx-dryrun.exe", "vx-dryrun.exe", "dry run", 1},
      {"Recorder/FTD2XX.dll", "FTD2XX.dll", "Vostrel-Axis USB recorder", 2},
      {"Recorder/vx-decode.exe", "vx-decode.exe", "capture decoder", 1},
  };
  for (const auto& f : versioned) {
    SCOPED_TRACE(f.file);
    const VersionInfo v = readVersionInfo(readBytes(folder + "/" + f.file));
    ASSERT_TRUE(v.found) << "no version resource";
    EXPECT_EQ(v.fileMS, uint32_t(major) << 16 | uint32_t(minor));
    EXPECT_EQ(v.fileLS, uint32_t(patch) << 16);
    EXPECT_EQ(v.productMS, v.fileMS);
    EXPECT_EQ(v.productLS, v.fileLS);
    EXPECT_EQ(v.fileType, f.fileType);
    EXPECT_EQ(v.strings.count("FileVersion") ? v.strings.at("FileVersion") : "", VX_PROJECT_VERSION);
    EXPECT_EQ(v.strings.count("ProductVersion") ? v.strings.at("ProductVersion") : "", VX_PROJECT_VERSION);
    EXPECT_EQ(v.strings.count("OriginalFilename") ? v.strings.at("OriginalFilename") : "", f.originalName);
    const std::string description = v.strings.count("FileDescription") ? v.strings.at("FileDescription") : "";
    EXPECT_NE(description.find(f.description), std::string::npos) << description;
  }
  // The emulator, like the test host that loads it, is large-address-aware.
  const Outcome laa = runProcess({objdump, "-p", folder + "/BoardEmulator/FTD2XX.dll"});
  EXPECT_NE(laa.out.find("large address aware"), std::string::npos) << laa.out.substr(0, 2000);

  // The user's text: install steps, the device's description, where the
  // settings live and every message caption and text of the plug-in.
  const std::string text = readBytes(folder + "/README.txt");
  for (const char* must :
       {"PlugIns", "Vostrel-Axis USB", "\"Vostrel-Axis-USB\"", "<Dlg>", "D2XX", "CONEXION USB", "XMLNetProfile",
        "INTERFACE USB NO CONECTADO", "Por favor verifique la conexion!", "Error timeouts", "Error usb parametros",
        "Error, escritura USB", "Error, setbitmode 00 USB", "Error, GetQueStatus", "Error, lectura USB",
        "Error codigo:[XX]-[YY]", "Error, setbit ff USB", "Error, purge USB", "Error, Programa",
        "Error, no hay respuesta", "14,084", VX_PROJECT_VERSION, "vx-dryrun", "machine.txt", "-dry-run.",
        "axis X steps", "-setup.exe /S /EMULATOR /D=C:\\Mach3", "uninstall.exe /S", "Removing it by hand"})
    EXPECT_NE(text.find(must), std::string::npos) << "README.txt lacks " << must;
  EXPECT_NE(text.find("\r\n"), std::string::npos) << "Windows line ends";
  // It names the installer's parts as the installer does, and says what the
  // recorder is, where it and its captures go, and how to remove it; the
  // dry run's output as it is.
  std::set<std::string> parts;
  for (const std::string& line : lines(readBytes(VX_SOURCE_DIR "/packaging/installer.nsi.in"))) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex("Section (/o )?\"([^-\"][^\"]*)\" Sec[A-Za-z]+"))) parts.insert(m[2]);
  }
  EXPECT_EQ(parts, (std::set<std::string>{"Plug-in", "Dry run, decoder, texts", "Board emulator", "Wire recorder"}));
  for (const std::string& part : parts)
    EXPECT_NE(text.find("\"" + part + "\""), std::string::npos) << "README.txt does not name the part " << part;
  for (const char* must :
       {"Recorder\\FTD2XX.dll", "-setup.exe /S /RECORDER /D=C:\\Mach3", "/NORECORDER", "/NOEMULATOR",
        "C:\\Mach3\\vxrec-capture-", "Send that file", "machine-example.txt", "installing again never changes it",
        "Your files stay: machine.txt", "machining time", "the extent", "the warnings", "ready to run",
        "refused at line", "--details"})
    EXPECT_NE(text.find(must), std::string::npos) << "README.txt lacks " << must;
  for (const char* mustNot : {"Board emulator beside Mach3", "every step record"})
    EXPECT_EQ(text.find(mustNot), std::string::npos) << "README.txt still says " << mustNot;
  const std::string emu = readBytes(folder + "/BoardEmulator/README.txt");
  for (const char* must : {"FTD2XX.dll", "vxemu-config.txt", "vx-decode", "vxemu-capture-", "delete FTD2XX.dll",
                           "\"Board emulator\"", "README-emulator.txt", "<Mach3>\\VostrelAxisUSB",
                           "from the zip's BoardEmulator"})
    EXPECT_NE(emu.find(must), std::string::npos) << "BoardEmulator/README.txt lacks " << must;
  EXPECT_EQ(emu.find("from this folder"), std::string::npos) << "the install's folder holds no vxemu-config.txt";
  // The recorder's text: what it records, where, how to send it, how to
  // remove it.
  const std::string rec = readBytes(folder + "/Recorder/README.txt");
  for (const char* must : {"What it records", "Mach3's own folder", "vxrec-capture-", "Send that file", "vx-decode",
                           "LATE", "Removing it", "Delete FTD2XX.dll (the recorder's copy)", VX_PROJECT_VERSION,
                           "\"Wire recorder\"", "/RECORDER", "/NORECORDER"})
    EXPECT_NE(rec.find(must), std::string::npos) << "Recorder/README.txt lacks " << must;
  EXPECT_NE(rec.find("\r\n"), std::string::npos) << "Windows line ends";
}

// The zip's central directory, entry by entry.
struct ZipEntry {
  std::string name;
  uint16_t dosTime, dosDate;
  uint16_t extraLength;
};
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }
std::vector<ZipEntry> zipEntries(const std::string& zip) {
  std::vector<ZipEntry> out;
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > zip.size()) return out;
  const uint16_t count = le16(zip, end + 10);
  size_t at = le32(zip, end + 16);
  for (uint16_t i = 0; i < count && at + 46 <= zip.size() && le32(zip, at) == 0x02014b50; ++i) {
    const uint16_t nameLength = le16(zip, at + 28), extra = le16(zip, at + 30), comment = le16(zip, at + 32);
    out.push_back({zip.substr(at + 46, nameLength), le16(zip, at + 12), le16(zip, at + 14), extra});
    at += 46 + nameLength + extra + comment;
  }
  return out;
}

// 2026-01-01 00:00:00 UTC, as SOURCE_DATE_EPOCH and as the zip's DOS date
// and time.
const char* const kEpoch = "1767225600";
constexpr uint16_t kDosDate = (2026 - 1980) << 9 | 1 << 5 | 1, kDosTime = 0;

Environment atEpoch() {
  Environment env;
  env.set["SOURCE_DATE_EPOCH"] = kEpoch;
  return env;
}

TEST_F(Package, ZipIsNamedWithTheVersionAndHoldsTheSameFilesInOneFolder) {
  const Outcome o = runProcess({VX_CPACK, "--config", build + "/CPackConfig.cmake", "-B", temp}, atEpoch());
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::string zip = temp + "/" + packageName() + ".zip";
  ASSERT_TRUE(fs::exists(zip)) << describe(o);
  const Outcome l = runProcess({VX_CMAKE, "-E", "tar", "tf", zip});
  ASSERT_TRUE(l.exited && l.status == 0) << describe(l);
  std::set<std::string> listed;
  for (const std::string& line : lines(l.out))
    if (!line.empty() && line.back() != '/') listed.insert(line);
  std::set<std::string> expected;
  for (const std::string& f : kFiles) expected.insert(packageName() + "/" + f);
  EXPECT_EQ(listed, expected);

  // Built again, the same bytes: only the files, in the order of their
  // paths, each with the commit's time and nothing of the file system's.
  const std::vector<ZipEntry> entries = zipEntries(readBytes(zip));
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.dosDate, kDosDate) << e.name;
    EXPECT_EQ(e.dosTime, kDosTime) << e.name;
    EXPECT_EQ(e.extraLength, 0) << e.name << ": no access or change time, no owner";
  }
  EXPECT_EQ(names, std::vector<std::string>(expected.begin(), expected.end()));
}

// The same commit builds the same bytes. A PE file's link time (the COFF
// header's, and the export table's) is 0, so the checksum, computed over
// them, stays too; every file of the folder has the commit's time; the zip
// and the installer made twice, a second apart, are equal byte for byte;
// SHA256SUMS.txt lists every other file of the folder with its SHA-256.
TEST_F(Package, SameCommitGivesTheSameBytesAndTheSumsListEveryFile) {
  const std::string folder = temp + "/" + packageName();
  Outcome o = runProcess({VX_CMAKE, "--install", build, "--prefix", folder}, atEpoch());
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);

  for (const std::string& f : kFiles) {
    SCOPED_TRACE(f);
    const std::string bytes = readBytes(folder + "/" + f);
    struct stat st {};
    ASSERT_EQ(stat((folder + "/" + f).c_str(), &st), 0);
    EXPECT_EQ(static_cast<long long>(st.st_mtime), std::stoll(kEpoch)) << "the commit's time";
    const bool pe = f.size() > 4 && (f.compare(f.size() - 4, 4, ".dll") == 0 || f.compare(f.size() - 4, 4, ".exe") == 0);
    if (!pe) continue;
    ASSERT_GT(bytes.size(), 0x40u);
    const uint32_t header = le32(bytes, 0x3C);
    ASSERT_EQ(le32(bytes, header), 0x00004550u) << "PE signature";
    EXPECT_EQ(le32(bytes, header + 8), 0u) << "TimeDateStamp";
    const Outcome p = runProcess({objdump, "-p", folder + "/" + f});
    ASSERT_TRUE(p.exited && p.status == 0) << describe(p);
    for (const std::string& line : lines(p.out)) {
      if (line.rfind("Time/Date stamp", 0) == 0) {
        EXPECT_EQ(line.substr(line.find_last_of(" \t") + 1), "0") << line;
      }
    }
  }

  // SHA256SUMS.txt: "HASH  PATH" for every other file, sorted by path, as
  // sha256sum -c reads it.
  std::vector<std::string> listed, expectedPaths;
  for (const std::string& f : kFiles)
    if (f != "SHA256SUMS.txt") expectedPaths.push_back(f);
  std::vector<std::string> args = {VX_CMAKE, "-E", "sha256sum"};
  args.insert(args.end(), expectedPaths.begin(), expectedPaths.end());
  const Outcome sums = runProcess(args, {}, folder);
  ASSERT_TRUE(sums.exited && sums.status == 0) << describe(sums);
  EXPECT_EQ(readBytes(folder + "/SHA256SUMS.txt"), sums.out);
  for (const std::string& line : lines(readBytes(folder + "/SHA256SUMS.txt")))
    if (!line.empty()) listed.push_back(line.substr(66));
  EXPECT_EQ(listed, expectedPaths);

  // Made twice, a second apart: the zip and the installer.
  std::string zips[2], setups[2];
  const std::string makensis = findOnPath("makensis");
  for (int i = 0; i < 2; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string out = temp + "/run" + std::to_string(i);
    o = runProcess({VX_CPACK, "--config", build + "/CPackConfig.cmake", "-B", out}, atEpoch());
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    zips[i] = readBytes(out + "/" + packageName() + ".zip");
    if (makensis.empty()) continue;
    const std::string setup = out + "/setup.exe";
    o = runProcess({makensis, "-V2", "-DSTAGE=" + folder, "-DOUTFILE=" + setup, build + "/packaging/installer.nsi"});
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    setups[i] = readBytes(setup);
  }
  ASSERT_FALSE(zips[0].empty());
  EXPECT_TRUE(zips[0] == zips[1]) << "the zip differs between two runs";
  if (!makensis.empty()) {
    ASSERT_FALSE(setups[0].empty());
    EXPECT_TRUE(setups[0] == setups[1]) << "the installer differs between two runs";
  }
}

// The dry run from the package, as a user runs it: a program in a folder of
// its own given as the only argument (what Explorer passes for a file
// dropped on the program). It finds the plug-in in PlugIns above its own
// folder and the emulator beside itself, runs on the machine file beside
// itself, and writes the report beside the program, saying where.
TEST_F(Package, DryRunFromThePackageUnderWineWritesTheReportBesideTheProgram) {
  const std::string why = noWindowReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string folder = temp + "/package", jobs = temp + "/jobs";
  Outcome o = runProcess({VX_CMAKE, "--install", build, "--prefix", folder});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  fs::create_directories(jobs);
  fs::copy_file(VX_SOURCE_DIR "/tests/run/programs/freecad_style.nc", jobs + "/part.nc");
  Environment env;
  env.set["WINEDEBUG"] = "-all";
  env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE"};
  o = runProcess({"wine", folder + "/DryRun/vx-dryrun.exe", "part.nc"}, env, jobs, 300);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_EQ(o.out.rfind("ready to run", 0), 0u) << describe(o);
  EXPECT_NE(o.out.find("  program    part.nc: "), std::string::npos) << describe(o);
  EXPECT_NE(o.out.find("  machine    Z:"), std::string::npos) << describe(o);
  EXPECT_NE(o.out.find("DryRun\\machine.txt"), std::string::npos) << "the machine file beside it: " << describe(o);
  const std::vector<std::string> said = linesWith(o.out, "report: ");
  ASSERT_EQ(said.size(), 1u) << describe(o);
  std::string where = said[0];
  for (char& c : where)
    if (c == '\\') c = '/';
  EXPECT_EQ(where, "Z:" + jobs + "/part-dry-run.html");
  const std::string report = readBytes(jobs + "/part-dry-run.html");
  EXPECT_NE(report.find("<html"), std::string::npos) << "an HTML page";
  EXPECT_NE(report.find("part.nc"), std::string::npos) << "naming the program";
  EXPECT_NE(report.find("<svg"), std::string::npos) << "with the picture";
}

// Installed in a folder of a name outside ASCII, the dry run finds its
// libraries and its machine file beside itself, and runs a program given by
// its full name in such a folder (as Explorer passes a dropped file),
// writing the report beside it.
TEST_F(Package, DryRunInstalledInAForeignNamedFolderRunsAForeignNamedProgram) {
  const std::string why = noWindowReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string folder = temp + "/Programme Fräse/部品 Деталь";
  Outcome o = runProcess({VX_CMAKE, "--install", build, "--prefix", folder});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  Environment env;
  env.set["WINEDEBUG"] = "-all";
  env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE"};
  for (const vxtest::ForeignName& n : vxtest::kForeignNames) {
    SCOPED_TRACE(n.script);
    const std::string jobs = temp + "/Jobs/" + n.folder;
    fs::create_directories(jobs);
    fs::copy_file(VX_SOURCE_DIR "/examples/square.nc", jobs + "/" + n.file + ".nc");
    o = runProcess({"wine", folder + "/DryRun/vx-dryrun.exe", vxtest::wineName(jobs + "/" + n.file + ".nc")}, env, temp,
                   300);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    EXPECT_NE(o.out.find("  machine    " + vxtest::wineName(folder + "/DryRun/machine.txt")), std::string::npos)
        << "the machine file beside it: " << describe(o);
    EXPECT_EQ(o.out.rfind("ready to run", 0), 0u) << describe(o);
    const std::string report = jobs + "/" + n.file + "-dry-run.html";
    EXPECT_EQ(linesWith(o.out, "report: "), std::vector<std::string>{vxtest::wineName(report)}) << describe(o);
    EXPECT_NE(readBytes(report).find(std::string(n.file) + ".nc"), std::string::npos) << "naming the program";
  }
}

// Without the plug-in or the emulator where it looks, the dry run names
// every place it looked, and ends with exit status 2.
// A copy of the dry run away from the install (no install in the registry
// here) says in one line what to do; one beside the plug-in but without its
// emulator says its files are incomplete, and still writes the page.
TEST_F(Package, DryRunWithoutItsLibrariesSaysWhatToDoInOneLine) {
  const std::string why = unavailableReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string lone = temp + "/host/DryRun";
  fs::create_directories(lone);
  fs::copy_file(build + "/tools/testhost/vx-dryrun.exe", lone + "/vx-dryrun.exe");
  std::ofstream(temp + "/part.nc") << "G0 X1\nM30\n";
  Environment env;
  env.set["WINEDEBUG"] = "-all";
  struct Case {
    const char* name;
    int status;
    std::string err, out;
  } cases[] = {
      {"no plug-in", 2,
       "vx-dryrun: the plug-in VostrelAxisUSB.dll is not installed: start the dry run from the Start menu "
       "(Vostrel-Axis USB), or from the VostrelAxisUSB folder in Mach3's folder, or install the package again\n",
       ""},
      {"no emulator", 1, "",
       "failed: cannot load the board emulator FTD2XX.dll: the dry run's files are incomplete, install the package "
       "again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "no emulator") {
      fs::create_directories(temp + "/host/PlugIns");
      fs::copy_file(build + "/src/plugin/VostrelAxisUSB.dll", temp + "/host/PlugIns/VostrelAxisUSB.dll");
    }
    const Outcome o = runProcess({"wine", lone + "/vx-dryrun.exe", "part.nc"}, env, temp, 120);
    EXPECT_TRUE(o.exited && o.status == c.status) << describe(o);
    std::string err = o.err, out = o.out;  // the C runtime's text mode writes CR LF
    err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    for (char& ch : out)
      if (ch == '\n') ch = ' ';
    EXPECT_EQ(err, c.err) << describe(o);
    if (c.out.empty())
      EXPECT_EQ(out, "") << describe(o);
    else
      EXPECT_EQ(out.rfind(c.out, 0), 0u) << describe(o);
    EXPECT_EQ(o.out.find("give --"), std::string::npos) << describe(o);
  }
  EXPECT_TRUE(fs::exists(temp + "/part-dry-run.html")) << "a run that failed has its page";
}

// The files below `root` with their bytes.
std::map<std::string, std::string> contentsBelow(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const std::string& f : filesBelow(root)) out[f] = readBytes(root + "/" + f);
  return out;
}

// Wine's prefix, where the installer's registry key and Start menu live.
std::string winePrefix() {
  const char* set = std::getenv("WINEPREFIX");
  if (set && *set) return set;
  return std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.wine";
}

// The installer's tests take turns in a prefix: its one registry key and
// Start menu folder would be two tests' at once under a parallel ctest.
class PrefixLock {
 public:
  PrefixLock() : fd_(open((winePrefix() + "/vx-installer-tests.lock").c_str(), O_CREAT | O_RDWR, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~PrefixLock() {
    if (fd_ >= 0) close(fd_);  // and with it the lock
  }
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;

 private:
  int fd_;
};

const std::set<std::string> kMenuLinks = {"Dry run (drop a G-code file on it).lnk", "Machine file.lnk",
                                          "Example machine file.lnk", "Capture decoder (command prompt).lnk",
                                          "README.lnk", "Uninstall.lnk"};

std::string wineRegistryQuery(const Environment& env, const std::string& key) {
  const Outcome o = runProcess({"wine", "reg", "query", key}, env, "", 60);
  return o.exited && o.status == 0 ? o.out : std::string();
}

// The installer's round trip under Wine: made by makensis from the package
// folder, installed silently with the emulator into a folder standing in for
// Mach3's (Mach3.exe and its profile in it, no PlugIns yet), every file where
// it belongs and byte for byte the packaged one, registered in the list of
// programs with the version, with its Start menu entries; the Windows test
// host placed in that folder as Mach3 is runs against the installed plug-in
// and emulator; the silent uninstall then leaves the folder as it was, the
// profile untouched and the emulator's captures (the user's) kept, and
// nothing of it in the registry or the Start menu.
TEST_F(Package, InstallerInstallsAndUninstallsUnderWine) {
  const std::string why = noWindowReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string makensis = findOnPath("makensis");
  if (makensis.empty()) GTEST_SKIP() << "makensis is not installed (Debian package nsis)";
  const PrefixLock turn;
  const std::string stage = temp + "/stage", setup = temp + "/setup.exe", host = temp + "/Mach3";
  Outcome o = runProcess({VX_CMAKE, "--install", build, "--prefix", stage});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  o = runProcess({makensis, "-V2", "-DSTAGE=" + stage, "-DOUTFILE=" + setup, build + "/packaging/installer.nsi"});
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const VersionInfo v = readVersionInfo(readBytes(setup));
  ASSERT_TRUE(v.found);
  EXPECT_EQ(v.strings.count("ProductVersion") ? v.strings.at("ProductVersion") : "", VX_PROJECT_VERSION);

  fs::create_directories(host);
  std::ofstream(host + "/Mach3.exe", std::ios::binary) << "stands in for Mach3.exe";
  const std::string profile = "<?xml version=\"1.0\"?>\r\n<profile><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>\r\n";
  std::ofstream(host + "/Mach3Mill.xml", std::ios::binary) << profile;
  const std::map<std::string, std::string> before = contentsBelow(host);

  Environment env;
  env.set["WINEDEBUG"] = "-all";
  // No menu entries on the Linux desktop for the Start menu's.
  env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe=";
  env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE"};
  const std::string menu = winePrefix() + "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vostrel-Axis USB";
  const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VostrelAxisUSB";
  std::string dosHost = "Z:" + host;
  for (char& c : dosHost)
    if (c == '/') c = '\\';

  o = runProcess({"wine", setup, "/S", "/EMULATOR", "/D=" + dosHost}, env, temp, 300);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::map<std::string, std::string> installed = {
      {"PlugIns/VostrelAxisUSB.dll", "PlugIns/VostrelAxisUSB.dll"},
      {"FTD2XX.dll", "BoardEmulator/FTD2XX.dll"},
      {"vxemu-config.txt", "BoardEmulator/vxemu-config.txt"},
      {"VostrelAxisUSB/vx-dryrun.exe", "DryRun/vx-dryrun.exe"},
      {"VostrelAxisUSB/FTD2XX.dll", "DryRun/FTD2XX.dll"},
      {"VostrelAxisUSB/machine.txt", "DryRun/machine.txt"},
      {"VostrelAxisUSB/machine-example.txt", "DryRun/machine.txt"},
      {"VostrelAxisUSB/demo.nc", "DryRun/demo.nc"},
      {"VostrelAxisUSB/vx-decode.exe", "BoardEmulator/vx-decode.exe"},
      {"VostrelAxisUSB/README.txt", "README.txt"},
      {"VostrelAxisUSB/README-emulator.txt", "BoardEmulator/README.txt"},
      {"VostrelAxisUSB/SHA256SUMS.txt", "SHA256SUMS.txt"},
  };
  std::set<std::string> expected = {"Mach3.exe", "Mach3Mill.xml", "VostrelAxisUSB/uninstall.exe"};
  for (const auto& f : installed) expected.insert(f.first);
  EXPECT_EQ(filesBelow(host), expected);
  for (const auto& f : installed)
    EXPECT_TRUE(readBytes(host + "/" + f.first) == readBytes(stage + "/" + f.second)) << f.first << " differs from "
                                                                                     << f.second;
  const std::string registered = wineRegistryQuery(env, key);
  EXPECT_NE(registered.find("DisplayName    REG_SZ    Vostrel-Axis USB plug-in for Mach3"), std::string::npos)
      << registered;
  EXPECT_NE(registered.find(std::string("DisplayVersion    REG_SZ    ") + VX_PROJECT_VERSION), std::string::npos)
      << registered;
  EXPECT_NE(registered.find("UninstallString    REG_SZ    \"" + dosHost + "\\VostrelAxisUSB\\uninstall.exe\""),
            std::string::npos)
      << registered;
  EXPECT_EQ(filesBelow(menu), kMenuLinks);

  // The test host in Mach3's place: it finds the plug-in in PlugIns of its
  // folder and the emulator beside itself, which reads the installed
  // configuration and writes this session's capture there.
  fs::copy_file(build + "/tools/testhost/vx-testhost.exe", host + "/vx-testhost.exe");
  std::ofstream(host + "/session.txt") << "home X\nprobe\n";
  o = runProcess({"wine", host + "/vx-testhost.exe", "run", "--session", "session.txt"}, env, host, 300);
  EXPECT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_NE(o.out.find("vxemu-config.txt applied over the machine file's switches and probe"), std::string::npos)
      << describe(o);
  fs::remove(host + "/vx-testhost.exe");
  fs::remove(host + "/session.txt");
  std::vector<std::string> captures;
  for (const std::string& f : filesBelow(host))
    if (f.rfind("vxemu-capture-", 0) == 0) captures.push_back(f);
  ASSERT_EQ(captures.size(), 1u) << "one capture of the session";
  const Outcome decoded = runProcess({VX_DECODE_EXE, host + "/" + captures[0]});
  EXPECT_TRUE(decoded.exited && decoded.status == 0) << describe(decoded);
  EXPECT_NE(decoded.out.find("X home pressed (low)"), std::string::npos) << decoded.out.substr(0, 2000);

  // The uninstaller runs from a copy of itself in the temporary folder and
  // returns at once: wait until it is done.
  o = runProcess({"wine", host + "/VostrelAxisUSB/uninstall.exe", "/S"}, env, temp, 120);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::string uninstaller = host + "/VostrelAxisUSB/uninstall.exe";
  for (int i = 0; i < 240 && (fs::exists(uninstaller) || !wineRegistryQuery(env, key).empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  std::map<std::string, std::string> after = contentsBelow(host);
  for (const std::string& c : captures) after.erase(c);
  // The dry run's machine.txt is the user's from the first install on.
  EXPECT_TRUE(after["VostrelAxisUSB/machine.txt"] == readBytes(stage + "/DryRun/machine.txt"));
  after.erase("VostrelAxisUSB/machine.txt");
  EXPECT_TRUE(after == before) << "left: " << [&] {
    std::string l;
    for (const auto& f : after) l += f.first + " ";
    return l;
  }();
  EXPECT_EQ(readBytes(host + "/Mach3Mill.xml"), profile) << "the host's profile is left alone";
  for (const std::string& c : captures) EXPECT_TRUE(fs::exists(host + "/" + c)) << "the user's capture is kept";
  EXPECT_FALSE(fs::exists(host + "/PlugIns")) << "the PlugIns folder it made goes too";
  EXPECT_EQ(filesBelow(host + "/VostrelAxisUSB"), std::set<std::string>{"machine.txt"});
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_EQ(wineRegistryQuery(env, key), "");
}

// The installer made from the package folder, with what its runs under Wine
// share: the environment, the registry key, the folder in Wine's form.
struct Installer {
  std::string stage, setup;
  Environment env;
  const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VostrelAxisUSB";

  // Empty when it was made; else why not.
  std::string make(const std::string& build, const std::string& temp) {
    stage = temp + "/stage";
    setup = temp + "/setup.exe";
    env.set["WINEDEBUG"] = "-all";
    env.set["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe=";
    env.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE"};
    Outcome o = runProcess({VX_CMAKE, "--install", build, "--prefix", stage});
    if (!(o.exited && o.status == 0)) return describe(o);
    o = runProcess({findOnPath("makensis"), "-V2", "-DSTAGE=" + stage, "-DOUTFILE=" + setup,
                    build + "/packaging/installer.nsi"});
    return o.exited && o.status == 0 ? std::string() : describe(o);
  }
  static std::string dos(const std::string& path) {
    std::string d = "Z:" + path;
    for (char& c : d)
      if (c == '/') c = '\\';
    return d;
  }
  Outcome install(std::vector<std::string> args, const std::string& cwd) {
    args.insert(args.begin(), {"wine", setup, "/S"});
    return runProcess(args, env, cwd, 300);
  }
  // The uninstaller runs from a copy of itself and returns at once: waits
  // until it is done.
  Outcome uninstall(const std::string& host, const std::string& cwd) {
    const Outcome o = runProcess({"wine", host + "/VostrelAxisUSB/uninstall.exe", "/S"}, env, cwd, 120);
    for (int i = 0; i < 240 && (fs::exists(host + "/VostrelAxisUSB/uninstall.exe") || !registered().empty()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return o;
  }
  std::string registered() const { return wineRegistryQuery(env, key); }
};

std::string listed(const std::map<std::string, std::string>& files) {
  std::string l;
  for (const auto& f : files) l += f.first + " ";
  return l;
}

// The user's files are theirs: the first install writes machine.txt as a
// copy of the example; the user edits it and makes a program, its report
// and a capture; a silent reinstall without /D and without /RECORDER
// installs into the folder of the install before, keeps the recorder
// chosen then and the user's machine.txt byte for byte, and refreshes
// machine-example.txt; the uninstall then removes everything it installed
// and leaves the user's files as they were.
TEST_F(Package, InstallerReinstallKeepsTheUsersFilesTheFolderAndTheParts) {
  const std::string why = noWindowReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << why;
  if (findOnPath("makensis").empty()) GTEST_SKIP() << "makensis is not installed (Debian package nsis)";
  const PrefixLock turn;
  Installer setup;
  const std::string made = setup.make(build, temp);
  ASSERT_EQ(made, "");
  const std::string host = temp + "/Mach3", own = host + "/VostrelAxisUSB";
  fs::create_directories(host);
  std::ofstream(host + "/Mach3.exe", std::ios::binary) << "stands in for Mach3.exe";
  const std::map<std::string, std::string> before = contentsBelow(host);
  ASSERT_TRUE(setup.registered().empty()) << "an earlier install is registered: " << setup.registered();

  Outcome o = setup.install({"/RECORDER", "/D=" + Installer::dos(host)}, temp);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  const std::string example = readBytes(setup.stage + "/DryRun/machine.txt");
  ASSERT_FALSE(example.empty());
  EXPECT_TRUE(readBytes(own + "/machine.txt") == example) << "the first install's machine.txt is the example";
  EXPECT_TRUE(readBytes(own + "/machine-example.txt") == example);
  // What the reinstall reads back: the folder and the part chosen.
  const std::string first = setup.registered();
  EXPECT_EQ(linesWith(first, "    InstallLocation    REG_SZ    "), std::vector<std::string>{Installer::dos(host)})
      << first;
  EXPECT_NE(first.find("Recorder    REG_DWORD    0x1"), std::string::npos) << first;
  EXPECT_EQ(first.find("BoardEmulator"), std::string::npos) << first;
  const std::map<std::string, std::string> installed = contentsBelow(host);

  // The user's own files: an edited machine, a program, its report, a capture.
  const std::string machine = example + "# my own change\r\naxis Z steps 400 velocity 20 accel 200\r\n";
  std::ofstream(own + "/machine.txt", std::ios::binary) << machine;
  const std::map<std::string, std::string> users = {
      {"VostrelAxisUSB/machine.txt", machine},
      {"VostrelAxisUSB/part.nc", "G0 X1\r\nM30\r\n"},
      {"VostrelAxisUSB/part-dry-run.html", "<html><body>part.nc</body></html>\r\n"},
      {"vxrec-capture-20270104-101500.txt", "# vxemu capture 2\nC 100 20 FT_Close = 0\n"},
  };
  for (const auto& f : users)
    if (f.first != "VostrelAxisUSB/machine.txt") std::ofstream(host + "/" + f.first, std::ios::binary) << f.second;

  // No /D: the folder of the install before, not C:\Mach3.
  const std::string fallback = winePrefix() + "/drive_c/Mach3";
  const bool fallbackBefore = fs::exists(fallback + "/VostrelAxisUSB"), mach3Before = fs::exists(fallback);
  o = setup.install({}, temp);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  if (fs::exists(fallback + "/VostrelAxisUSB") != fallbackBefore) {
    ADD_FAILURE() << "installed into C:\\Mach3";
    std::error_code ec;
    if (!mach3Before) fs::remove_all(fallback, ec);  // this run's, out of Wine's C: drive again
  }
  std::map<std::string, std::string> again = contentsBelow(host);
  for (const auto& f : users) {
    EXPECT_TRUE(again[f.first] == f.second) << f.first << " is not the user's any more";
    again.erase(f.first);
  }
  std::map<std::string, std::string> expected = installed;
  expected.erase("VostrelAxisUSB/machine.txt");
  EXPECT_TRUE(again == expected) << "reinstalled: " << listed(again) << "\nfirst: " << listed(expected);
  EXPECT_TRUE(readBytes(host + "/FTD2XX.dll") == readBytes(setup.stage + "/Recorder/FTD2XX.dll"))
      << "the recorder is kept";
  EXPECT_TRUE(readBytes(own + "/machine-example.txt") == example);
  EXPECT_NE(setup.registered().find("Recorder    REG_DWORD    0x1"), std::string::npos) << setup.registered();

  // A copy of the dry run on the desktop finds the install through its
  // registry entry: its plug-in, its emulator and the user's machine.txt.
  const std::string desktop = temp + "/Desktop";
  fs::create_directories(desktop);
  fs::copy_file(own + "/vx-dryrun.exe", desktop + "/vx-dryrun.exe");
  std::ofstream(desktop + "/job.nc", std::ios::binary) << "G21 G90\r\nG1 X5 F600\r\nM30\r\n";
  Environment wine;
  wine.set["WINEDEBUG"] = "-all";
  wine.set["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  wine.unset = {"VXEMU_CONFIG", "VXEMU_CAPTURE", "VXEMU_TRACE"};
  o = runProcess({"wine", desktop + "/vx-dryrun.exe", "job.nc"}, wine, desktop, 300);
  EXPECT_TRUE(o.exited && o.status == 0) << describe(o);
  EXPECT_EQ(o.out.rfind("ready to run", 0), 0u) << describe(o);
  EXPECT_NE(o.out.find("  machine    " + Installer::dos(own + "/machine.txt")), std::string::npos) << describe(o);
  EXPECT_TRUE(fs::exists(desktop + "/job-dry-run.html"));

  o = setup.uninstall(host, temp);
  ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
  // Without the install, the copy says in one line what to do.
  o = runProcess({"wine", desktop + "/vx-dryrun.exe", "job.nc"}, wine, desktop, 120);
  EXPECT_TRUE(o.exited && o.status == 2) << describe(o);
  EXPECT_EQ(o.err.rfind("vx-dryrun: the plug-in VostrelAxisUSB.dll is not installed: ", 0), 0u) << describe(o);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << describe(o);
  std::map<std::string, std::string> after = contentsBelow(host);
  for (const auto& f : users) {
    EXPECT_TRUE(after[f.first] == f.second) << f.first << " is not the user's any more";
    after.erase(f.first);
  }
  EXPECT_TRUE(after == before) << "left: " << listed(after);
  EXPECT_EQ(setup.registered(), "");
}

// Which optional parts a silent reinstall installs: without an option the
// ones installed before; /EMULATOR or /RECORDER that part and not the
// other; /NOEMULATOR or /NORECORDER without that part. Each part's files,
// and the registry value the next reinstall reads.
TEST_F(Package, InstallerReinstallChoosesTheOptionalParts) {
  const std::string why = noWindowReason(Build::Wine);
  if (!why.empty()) GTEST_SKIP() << why;
  if (findOnPath("makensis").empty()) GTEST_SKIP() << "makensis is not installed (Debian package nsis)";
  const PrefixLock turn;
  Installer setup;
  const std::string made = setup.make(build, temp);
  ASSERT_EQ(made, "");
  enum Part { None, Emulator, Recorder };
  const struct {
    const char* name;
    std::vector<std::string> first, again;
    Part part;
  } cases[] = {
      {"emulator kept", {"/EMULATOR"}, {}, Emulator},
      {"recorder kept", {"/RECORDER"}, {}, Recorder},
      {"none stays none", {}, {}, None},
      {"recorder for the emulator", {"/EMULATOR"}, {"/RECORDER"}, Recorder},
      {"emulator for the recorder", {"/RECORDER"}, {"/EMULATOR"}, Emulator},
      {"emulator left out", {"/EMULATOR"}, {"/NOEMULATOR"}, None},
      {"recorder left out", {"/RECORDER"}, {"/NORECORDER"}, None},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = temp + "/Mach3-" + std::to_string(++n);
    fs::create_directories(host);
    std::vector<std::string> first = c.first;
    first.push_back("/D=" + Installer::dos(host));
    Outcome o = setup.install(first, temp);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    o = setup.install(c.again, temp);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    const std::string dll = readBytes(host + "/FTD2XX.dll");
    const std::string registered = setup.registered();
    EXPECT_TRUE(dll == (c.part == None       ? std::string()
                        : c.part == Emulator ? readBytes(setup.stage + "/BoardEmulator/FTD2XX.dll")
                                             : readBytes(setup.stage + "/Recorder/FTD2XX.dll")))
        << "FTD2XX.dll beside Mach3.exe";
    EXPECT_EQ(fs::exists(host + "/vxemu-config.txt"), c.part == Emulator);
    EXPECT_EQ(fs::exists(host + "/VostrelAxisUSB/README-recorder.txt"), c.part == Recorder);
    EXPECT_EQ(registered.find("BoardEmulator    REG_DWORD    0x1") != std::string::npos, c.part == Emulator)
        << registered;
    EXPECT_EQ(registered.find("Recorder    REG_DWORD    0x1") != std::string::npos, c.part == Recorder)
        << registered;
    o = setup.uninstall(host, temp);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(o);
    EXPECT_EQ(filesBelow(host), std::set<std::string>{"VostrelAxisUSB/machine.txt"});
    EXPECT_EQ(setup.registered(), "");
  }
}

}  // namespace
}  // namespace scenario
