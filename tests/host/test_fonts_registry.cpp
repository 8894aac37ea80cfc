// The process's catalogue from the real registry (Windows only; CI runs it under Wine).
// The values are added with reg.exe, as an installer or a user would add them, and read back
// through the catalogue's own registry enumeration. The machine's fonts are listed too (Wine
// has its own under HKEY_LOCAL_MACHINE), so the checks look only at the values added here.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fonts/fonts.hpp"

namespace quiverly::fonts {

// Failures show the entry, not its bytes.
void PrintTo(const FontEntry& entry, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(entry.family) << ", " << ::testing::PrintToString(entry.path)
      << (entry.bold ? ", bold" : "") << (entry.italic ? ", italic" : "") << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

constexpr wchar_t fonts_subkey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// Runs reg.exe with the arguments (no shell in between, so "&" and "%" reach it as they are)
// and tells whether it succeeded. Its messages go nowhere.
bool reg(const std::wstring& arguments) {
  std::wstring command_line = L"reg.exe " + arguments;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process);
  DWORD code = 1;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  return started && code == 0;
}

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

struct Value {
  HKEY root;
  std::wstring name;
  const wchar_t* type;
  std::wstring data;
};

bool add(const Value& value) {
  const std::wstring key = (value.root == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"HKCU\\") + std::wstring(fonts_subkey);
  return reg(L"add " + quoted(key) + L" /v " + quoted(value.name) + L" /t " + value.type + L" /d " +
             quoted(value.data) + L" /f");
}

// Cleaning up needs no second tool: the registry call is quicker than starting reg.exe again.
void remove(const Value& value) { RegDeleteKeyValueW(value.root, fonts_subkey, value.name.c_str()); }

std::string utf8(const std::wstring& text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size())).value();
}

// Longer than the enumeration's first buffers (256 characters of name, 1024 bytes of data).
const std::wstring long_family = L"Quiverly Test Long " + std::wstring(300, L'N');
const std::wstring long_path = L"C:\\" + std::wstring(700, L'd') + L"\\long.ttf";

const std::wstring broken_name = L"Quiverly Test Broken \xD800 (TrueType)";

const std::vector<Value> user_values = {
    {HKEY_CURRENT_USER, L"Quiverly Test Sans (TrueType)", L"REG_SZ", L"QuiverlyTestSans.ttf"},
    {HKEY_CURRENT_USER, L"Quiverly Test Sans Bold (TrueType)", L"REG_SZ",
     L"C:\\Users\\Test\\AppData\\Local\\Microsoft\\Windows\\Fonts\\QuiverlyTestSans-Bold.ttf"},
    {HKEY_CURRENT_USER, L"Quiverly Test Sans Bold Italic (OpenType)", L"REG_SZ", L"QuiverlyTestSans-BoldItalic.OTF"},
    {HKEY_CURRENT_USER, L"Quiverly T\u00EBst \u00DCn\u00EFcode (TrueType)", L"REG_SZ", L"Z\u00FCrich \u00C4.ttf"},
    {HKEY_CURRENT_USER, L"Quiverly Test Expand (TrueType)", L"REG_EXPAND_SZ", L"%WINDIR%\\Fonts\\expand.ttf"},
    {HKEY_CURRENT_USER, long_family + L" (TrueType)", L"REG_SZ", long_path},
    {HKEY_CURRENT_USER, L"Quiverly Test Order (TrueType)", L"REG_SZ", L"hkcu-order.ttf"},
    // Left out: several faces in one value, a collection, a bitmap font, a number.
    {HKEY_CURRENT_USER, L"Quiverly Test Pair & Other (TrueType)", L"REG_SZ", L"pair.ttf"},
    {HKEY_CURRENT_USER, L"Quiverly Test Collection (TrueType)", L"REG_SZ", L"collection.ttc"},
    {HKEY_CURRENT_USER, L"Quiverly Test Bitmap", L"REG_SZ", L"bitmap.fon"},
    {HKEY_CURRENT_USER, L"Quiverly Test Number (TrueType)", L"REG_DWORD", L"7"},
    // A name that is not valid UTF-16 (an unpaired surrogate): skipped, and the values after
    // it are still read.
    {HKEY_CURRENT_USER, broken_name, L"REG_SZ", L"broken.ttf"},
};
// The same family under the machine's key, which is read first.
const Value machine_value = {HKEY_LOCAL_MACHINE, L"Quiverly Test Order (TrueType)", L"REG_SZ", L"hklm-order.ttf"};
const Value late_value = {HKEY_CURRENT_USER, L"Quiverly Test Late (TrueType)", L"REG_SZ", L"late.ttf"};

std::string fonts_folder() {
  std::wstring windir(MAX_PATH, L'\0');
  windir.resize(GetEnvironmentVariableW(L"WINDIR", windir.data(), MAX_PATH));
  return utf8(windir) + "\\Fonts";
}

bool is_ours(const FontEntry& entry) { return entry.family.starts_with("Quiverly T"); }

class RegistryCatalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const auto& value : user_values) added_user_values = add(value) && added_user_values;
    added_machine_value = add(machine_value);
  }
  static void TearDownTestSuite() {
    for (const auto& value : user_values) remove(value);
    remove(machine_value);
    remove(late_value);
  }
  void SetUp() override { ASSERT_TRUE(added_user_values) << "reg.exe could not add the test's values"; }

  static std::vector<FontEntry> our_entries() {
    std::vector<FontEntry> out;
    std::ranges::copy_if(font_catalogue().entries(), std::back_inserter(out), is_ours);
    return out;
  }

  static inline bool added_user_values = true;
  static inline bool added_machine_value = false;
};

TEST_F(RegistryCatalogue, ConcurrentFirstCallersShareOneBuild) {
  constexpr int callers = 8;
  std::latch start(callers);
  std::vector<const FontCatalogue*> seen(callers);
  std::vector<std::jthread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &font_catalogue();
    });
  }
  threads.clear();
  for (const auto* catalogue : seen) EXPECT_EQ(catalogue, seen[0]);
}

TEST_F(RegistryCatalogue, TurnsTheUsersValuesIntoEntries) {
  const std::string folder = fonts_folder();
  std::vector<FontEntry> expected = {
      {"Quiverly Test Sans", folder + "\\QuiverlyTestSans.ttf", false, false},
      {"Quiverly Test Sans", "C:\\Users\\Test\\AppData\\Local\\Microsoft\\Windows\\Fonts\\QuiverlyTestSans-Bold.ttf", true,
       false},
      {"Quiverly Test Sans", folder + "\\QuiverlyTestSans-BoldItalic.OTF", true, true},
      {"Quiverly T\xC3\xABst \xC3\x9Cn\xC3\xAF" "code", folder + "\\Z\xC3\xBCrich \xC3\x84.ttf", false, false},
      // Environment references are kept as stored, so this is not a full path.
      {"Quiverly Test Expand", folder + "\\%WINDIR%\\Fonts\\expand.ttf", false, false},
      {utf8(long_family), utf8(long_path), false, false},
      {"Quiverly Test Order", folder + "\\hkcu-order.ttf", false, false},
  };
  if (added_machine_value) expected.push_back({"Quiverly Test Order", folder + "\\hklm-order.ttf", false, false});
  EXPECT_THAT(our_entries(), UnorderedElementsAreArray(expected));
  // The broken name is there, so it was skipped rather than never added.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, fonts_subkey, broken_name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
}

TEST_F(RegistryCatalogue, ReadsTheMachinesValuesBeforeTheUsers) {
  if (!added_machine_value) GTEST_SKIP() << "HKEY_LOCAL_MACHINE can't be written here (Windows without administrator rights)";
  // The machine's value sorts among the user's ones by name ("Expand" < "Order" < "Sans"),
  // so only reading the keys one after the other puts it before all of them.
  const std::vector<FontEntry> ours = our_entries();
  ASSERT_EQ(ours.size(), 8u);
  EXPECT_EQ(ours.front().path, fonts_folder() + "\\hklm-order.ttf");
  // Of two equal faces, the later one (the user's) wins.
  EXPECT_EQ(match_font("Quiverly Test Order", false, false)["path"], fonts_folder() + "\\hkcu-order.ttf");
}

TEST_F(RegistryCatalogue, AnswersMatchFontFromTheRegistry) {
  const std::string folder = fonts_folder();
  EXPECT_EQ(match_font("Quiverly Test Sans", true, false).dump(),
            R"({"family":"Quiverly Test Sans","bold":true,"italic":false,"path":)"
            R"("C:\\Users\\Test\\AppData\\Local\\Microsoft\\Windows\\Fonts\\QuiverlyTestSans-Bold.ttf"})");
  EXPECT_EQ(match_font("quiverly-test-sans", false, false)["path"], folder + "\\QuiverlyTestSans.ttf");
  EXPECT_EQ(match_font("QuiverlyTestSans", true, true)["path"], folder + "\\QuiverlyTestSans-BoldItalic.OTF");
  // Italic alone: bold agreement (2) beats italic agreement (1), so the regular face.
  EXPECT_EQ(match_font("Quiverly Test Sans", false, true)["path"], folder + "\\QuiverlyTestSans.ttf");
  // By prefix: no catalogued key is "quiverlytestsanscondensed", "quiverlytestsans" starts it.
  EXPECT_EQ(match_font("Quiverly Test Sans Condensed", true, false)["family"], "Quiverly Test Sans");
  EXPECT_EQ(match_font("QUIVERLY T\xC3\x8BST \xC3\x9CN\xC3\x8F" "CODE", false, false)["path"],
            folder + "\\Z\xC3\xBCrich \xC3\x84.ttf");
  EXPECT_TRUE(match_font("Quiverly Test Pair", false, false).is_null());
  EXPECT_TRUE(match_font("Quiverly Test Collection", false, false).is_null());
  EXPECT_TRUE(match_font("Quiverly Test Number", false, false).is_null());
}

TEST_F(RegistryCatalogue, ListsTheRegularFamiliesOnceEach) {
  std::vector<std::string> ours;
  std::ranges::copy_if(list_fonts(), std::back_inserter(ours), [](const std::string& family) {
    return family.starts_with("Quiverly T");
  });
  EXPECT_THAT(ours, ElementsAre("Quiverly Test Expand", utf8(long_family), "Quiverly Test Order", "Quiverly Test Sans",
                                "Quiverly T\xC3\xABst \xC3\x9Cn\xC3\xAF" "code"));
}

TEST_F(RegistryCatalogue, IsNotRefreshed) {
  const std::size_t size = font_catalogue().size();
  ASSERT_TRUE(add(late_value));
  EXPECT_EQ(font_catalogue().size(), size);
  EXPECT_TRUE(match_font("Quiverly Test Late", false, false).is_null());
}

}  // namespace
}  // namespace quiverly::fonts
