// The package a machine builder gets from the Windows build: the install
// folder and the zip hold the plug-in for Mach3's PlugIns folder (the very
// DLL the tests ran, with its export and import tables and its version),
// the user's text, and the board emulator in a folder of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host_runner.h"
#include "pe_info.h"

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
    "BoardEmulator/README.txt",   "BoardEmulator/vxemu-config.txt"};

std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

std::string utf16(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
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
  EXPECT_TRUE(readBytes(folder + "/BoardEmulator/FTD2XX.dll") == readBytes(build + "/tools/board/FTD2XX.dll"));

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

  // The version resource: the fixed file information (signature FEEF04BD,
  // then the structure version, then the file version's two words) and the
  // FileVersion text, both as the project's version.
  int major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(VX_PROJECT_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  const size_t sig = dll.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(sig, std::string::npos) << "no VS_FIXEDFILEINFO";
  EXPECT_EQ(le32(dll, sig + 8), uint32_t(major) << 16 | uint32_t(minor));
  EXPECT_EQ(le32(dll, sig + 12), uint32_t(patch) << 16);
  const size_t key = dll.find(utf16("FileVersion"));
  ASSERT_NE(key, std::string::npos);
  EXPECT_NE(dll.find(utf16(VX_PROJECT_VERSION) + std::string(2, '\0'), key), std::string::npos);

  // The user's text: install steps, the device's description, where the
  // settings live and every message caption and text of the plug-in.
  const std::string text = readBytes(folder + "/README.txt");
  for (const char* must :
       {"PlugIns", "Vostrel-Axis USB", "\"Vostrel-Axis-USB\"", "<Dlg>", "D2XX", "CONEXION USB", "XMLNetProfile",
        "INTERFACE USB NO CONECTADO", "Por favor verifique la conexion!", "Error timeouts", "Error usb parametros",
        "Error, escritura USB", "Error, setbitmode 00 USB", "Error, GetQueStatus", "Error, lectura USB",
        "Error codigo:[XX]-[YY]", "Error, setbit ff USB", "Error, purge USB", "Error, Programa",
        "Error, no hay respuesta", "14,084", VX_PROJECT_VERSION})
    EXPECT_NE(text.find(must), std::string::npos) << "README.txt lacks " << must;
  EXPECT_NE(text.find("\r\n"), std::string::npos) << "Windows line ends";
  const std::string emu = readBytes(folder + "/BoardEmulator/README.txt");
  for (const char* must : {"FTD2XX.dll", "vxemu-config.txt", "vx-decode", "vxemu-capture-", "delete FTD2XX.dll"})
    EXPECT_NE(emu.find(must), std::string::npos) << "BoardEmulator/README.txt lacks " << must;
}

TEST_F(Package, ZipIsNamedWithTheVersionAndHoldsTheSameFilesInOneFolder) {
  const Outcome o = runProcess({VX_CPACK, "--config", build + "/CPackConfig.cmake", "-B", temp});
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
}

}  // namespace
}  // namespace scenario
